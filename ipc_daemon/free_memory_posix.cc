#include <malloc.h>

#include "free_memory.h"

namespace kvipc {

void GiveBackFreeMemory() {
  // Free pages inside the heap too, not only its top.
  malloc_trim(0);
}

}  // namespace kvipc
