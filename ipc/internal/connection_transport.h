#ifndef IPC_INTERNAL_CONNECTION_TRANSPORT_H_
#define IPC_INTERNAL_CONNECTION_TRANSPORT_H_

// The platform's part of opening a client connection (connection_<platform>.cc);
// the policy around it (when to start a daemon, how long to retry) is shared, in
// connection.cc.

#include <string>
#include <vector>

#include "connection_io.h"
#include "endpoint.h"

namespace kvipc {

// One attempt to reach the daemon. KV_OK: *io is a connection, its peer not
// checked yet. IPC_ERROR_NO_DAEMON: nobody serves there, a daemon may be started.
// IPC_ERROR_CONNECTION_LIMIT: a daemon serves but takes no one this moment, try
// again. Any other failure: the reason is in *why (when not null).
kvStatus TryConnect(const Endpoint& endpoint, ConnectionIo* io, std::string* why);

// Whether the process at the other end runs as this user.
bool PeerIsThisUser(const ConnectionIo& io);

// Starts the daemon executable in its auto mode for the endpoint and waits only for
// that first step (it detaches at once). KV_OK, or IPC_ERROR_NO_DAEMON with the
// reason in *why (when not null) when it cannot be started.
// `options` follow --auto on its command line.
kvStatus StartDaemon(const Endpoint& endpoint, const std::string& daemon_path,
                     const std::vector<std::string>& options, std::string* why);

}  // namespace kvipc

#endif  // IPC_INTERNAL_CONNECTION_TRANSPORT_H_
