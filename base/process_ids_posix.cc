/*
 * Asks the kernel for both ids, the thread's through the raw gettid call.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "process_ids.h"

namespace kvipc {

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}
uint64_t CurrentThreadId() {
  return static_cast<uint64_t>(syscall(SYS_gettid));
}

}  // namespace kvipc
