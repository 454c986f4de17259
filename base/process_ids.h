#ifndef BASE_PROCESS_IDS_H_
#define BASE_PROCESS_IDS_H_

// The operating system's ids of the calling process and thread, as a client's
// hello carries them and the daemon reports its own. Any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace kvipc {

uint32_t CurrentProcessId();
uint64_t CurrentThreadId();
// This machine's name, "?" when the system will not say. Any thread.
std::string HostName();

// The process's parent, the parent's parent and so on, nearest first, as the
// system tells them now: up to kMaxAncestors, ending before pid 0 or 1 (and on
// Windows at a process whose parent is gone). Empty when the
// process is unknown. Costs a read per ancestor (POSIX) or one snapshot of
// every process (Windows). Any thread.
constexpr size_t kMaxAncestors = 64;
std::vector<uint32_t> ProcessAncestors(uint32_t pid);

}  // namespace kvipc

#endif  // BASE_PROCESS_IDS_H_
