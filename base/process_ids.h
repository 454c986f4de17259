#ifndef BASE_PROCESS_IDS_H_
#define BASE_PROCESS_IDS_H_

// The operating system's ids of the calling process and thread, as a client's
// hello carries them and the daemon reports its own. Any thread.

#include <cstdint>

namespace kvipc {

uint32_t CurrentProcessId();
uint64_t CurrentThreadId();

}  // namespace kvipc

#endif  // BASE_PROCESS_IDS_H_
