#ifndef IPC_ENDPOINT_H_
#define IPC_ENDPOINT_H_

// Where the daemon listens and keeps its files, and the checks that keep another
// user out of them.

#include <string>

#include "kv_status.h"

namespace kvipc {

// Environment setting that overrides the socket path; the lock file and the log
// of an auto-started daemon then sit beside it.
constexpr const char kSocketEnv[] = "KVIPC_SOCKET";
// Environment setting naming the daemon executable that clients start on demand.
constexpr const char kDaemonEnv[] = "KVIPC_DAEMON";

struct Endpoint {
  std::string place;      // the path given or set (ipc-daemon --socket), or empty
  std::string dir;        // the per-user directory holding the three files
  std::string socket;     // where the daemon listens
  std::string lock_file;  // held by the running daemon for its whole life
  std::string log_file;   // output of an auto-started daemon
};

// The endpoint for an explicit socket path, or (empty path) for the setting or
// the per-user default: $XDG_RUNTIME_DIR/kvipc, else /tmp/kvipc-<uid>. Any thread.
Endpoint ResolveEndpoint(const std::string& socket_path = {});

// Creates the directory (mode 0700) when it is missing, then refuses it unless it
// is a real directory owned by this user and closed to group and others. Returns
// KV_OK, or IPC_ERROR_INSECURE_PATH with a one-line reason in *why. Any thread.
kvStatus PrepareDirectory(const std::string& dir, std::string* why);

// Whether a daemon holds the endpoint's lock file now (serving, or about to).
// Clients that find it held wait for it instead of starting another. Any thread.
bool DaemonHoldsLock(const Endpoint& endpoint);

// The daemon executable clients start: the setting, else ipc-daemon beside the
// calling executable. Any thread.
std::string DaemonExecutable();

// The folder holding the calling executable, without a trailing separator.
std::string ExecutableDir();

}  // namespace kvipc

#endif  // IPC_ENDPOINT_H_
