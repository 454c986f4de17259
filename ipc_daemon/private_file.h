#ifndef IPC_DAEMON_PRIVATE_FILE_H_
#define IPC_DAEMON_PRIVATE_FILE_H_

// A file of the daemon's own: never inherited by a process it starts, and on POSIX
// made readable by this user alone (0600).

#include <cstdio>
#include <string>

namespace kvipc {

// mode: "rb", "wb" (truncating) or "ab". Null on failure (errno / the last error
// set). Any thread.
FILE* OpenPrivateFile(const std::string& path, const char* mode);

}  // namespace kvipc

#endif  // IPC_DAEMON_PRIVATE_FILE_H_
