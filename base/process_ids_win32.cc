/*
 * Takes both ids straight from Win32, widening the thread's to 64 bits.
 */
#include <windows.h>

#include "process_ids.h"

namespace kvipc {

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}
uint64_t CurrentThreadId() {
  return GetCurrentThreadId();
}

}  // namespace kvipc
