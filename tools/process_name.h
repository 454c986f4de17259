#ifndef TOOLS_PROCESS_NAME_H_
#define TOOLS_PROCESS_NAME_H_

// The program a process of this machine runs, as listings show it.

#include <cstdint>
#include <string>

namespace kvipc {

// The file name (no folder) of the program process `pid` runs; empty when the
// process is gone or not ours to look at. Any thread.
std::string ProcessName(uint32_t pid);

}  // namespace kvipc

#endif  // TOOLS_PROCESS_NAME_H_
