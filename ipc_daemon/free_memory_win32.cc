/*
 * Decommits large free blocks of the default process heap.
 */
#include <windows.h>

#include "free_memory.h"

namespace kvipc {

void GiveBackFreeMemory() {
  // Flags 0 keep the heap's locking on.
  HeapCompact(GetProcessHeap(), 0);
}

}  // namespace kvipc
