#ifndef IPC_UNIX_SOCKET_H_
#define IPC_UNIX_SOCKET_H_

// Unix-domain stream sockets as the layer uses them: every descriptor is
// close-on-exec, so no process that a client starts inherits it.

#include <string>

namespace kvipc {

// Binds and listens at path (non-blocking, mode 0600). Returns the descriptor, or
// -1 with a reason in *why.
int ListenUnix(const std::string& path, std::string* why);

// Connects to path (blocking descriptor). Returns the descriptor, or -1 with errno
// kept in *err (ENOENT, ECONNREFUSED: nobody serves there).
int ConnectUnix(const std::string& path, int* err);

// The user id of the process at the other end, or false when unknown.
bool PeerUid(int fd, unsigned* uid);

}  // namespace kvipc

#endif  // IPC_UNIX_SOCKET_H_
