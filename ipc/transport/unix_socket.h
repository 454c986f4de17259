#ifndef IPC_UNIX_SOCKET_H_
#define IPC_UNIX_SOCKET_H_

// Unix-domain stream sockets as the layer uses them: every descriptor is
// close-on-exec, so no process that a client starts inherits it.

#include <string>

#include "kv_status.h"

namespace kvipc {

// Binds and listens at path (non-blocking, mode 0600) and stores the descriptor
// in *fd. KV_OK, or IPC_ERROR_ENDPOINT with the reason in *why (when not null).
kvStatus ListenUnix(const std::string& path, int* fd, std::string* why);

// Connects to path (blocking descriptor) and stores it in *fd. KV_OK;
// IPC_ERROR_NO_DAEMON when nobody serves there (no socket file, or nobody takes
// it); IPC_ERROR_ENDPOINT otherwise, with the reason in *why (when not null).
kvStatus ConnectUnix(const std::string& path, int* fd, std::string* why);

// The user id of the process at the other end, or false when unknown.
bool PeerUid(int fd, unsigned* uid);

}  // namespace kvipc

#endif  // IPC_UNIX_SOCKET_H_
