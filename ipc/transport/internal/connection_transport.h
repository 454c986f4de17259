#ifndef IPC_INTERNAL_CONNECTION_TRANSPORT_H_
#define IPC_INTERNAL_CONNECTION_TRANSPORT_H_

// The platform's part of opening a client connection (connection_<platform>.cc);
// the policy around it (when to start a daemon, how long to retry) is shared, in
// connection.cc.

#include <string>
#include <vector>

#include "connection.h"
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

// The command line StartDaemon runs: the daemon executable (daemon_path, or
// DaemonExecutable() when empty), --auto, `options`, and the endpoint's place when
// it names one. Any thread.
std::vector<std::string> DaemonArguments(const Endpoint& endpoint, const std::string& daemon_path,
                                         const std::vector<std::string>& options);

// Runs the daemon executable in its auto mode for the endpoint and waits, up to
// the deadline, for that process to end, which it does once the daemon it leaves
// in the background serves or has failed. KV_OK with its exit status in *code
// (0: a daemon serves); IPC_ERROR_TIMEOUT when it still runs at the deadline (it
// is left to run); IPC_ERROR_NO_DAEMON with the reason in *why (when not null)
// when it cannot be started. `options` follow --auto on its command line. Any
// thread.
kvStatus StartDaemon(const Endpoint& endpoint, const std::string& daemon_path,
                     const std::vector<std::string>& options, Deadline deadline, int* code,
                     std::string* why);

// The right to start the endpoint's daemon, held by one caller at a time: on
// Windows by one thread of every process of this user (a named mutex per
// endpoint); on POSIX by one thread of this process, while the daemon's lock file
// settles the race between processes (the losing daemons leave quietly).
class StartTurn {
 public:
  StartTurn() = default;
  ~StartTurn();
  StartTurn(const StartTurn&) = delete;
  StartTurn& operator=(const StartTurn&) = delete;
  // Waits for the turn up to the deadline; whether it was taken. Once per object.
  bool Take(const Endpoint& endpoint, Deadline deadline);

 private:
  void* held_ = nullptr;  // what Take took, released by the destructor
};

}  // namespace kvipc

#endif  // IPC_INTERNAL_CONNECTION_TRANSPORT_H_
