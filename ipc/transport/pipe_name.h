#ifndef IPC_PIPE_NAME_H_
#define IPC_PIPE_NAME_H_

// The name of the daemon's pipe on Windows. Pure (no system call), so it is built
// and tested on every platform; only the Windows endpoint uses it. Any thread.

#include <string>

namespace kvipc {

// "\\.\pipe\kvipc-<user>" for the per-user default (place empty), else
// "\\.\pipe\kvipc-<user>|<place>". Different (user, place) pairs never give one
// name: a pipe name may hold anything but a backslash, so in each part a
// backslash becomes a slash, while a slash, a bar (the separator) and the escape
// sign are written %2F, %7C and %25. The caller passes the place as a full path,
// so that spellings of one file, which share its lock file, share the pipe too.
std::string PipeNameFor(const std::string& user, const std::string& place);

}  // namespace kvipc

#endif  // IPC_PIPE_NAME_H_
