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

// Creates the directory when it is missing, then refuses it unless it is fit to
// hold the endpoint. On POSIX: made with mode 0700, and it must be a real directory
// (not a link) owned by this user and closed to group and others. On Windows, where
// the pipe itself carries the checks (first instance only, remote clients refused,
// each peer's user compared): it must be a real directory, not a reparse point;
// its ACL is the one it inherits from the user's profile folder. Returns KV_OK, or
// IPC_ERROR_INSECURE_PATH with a one-line reason in *why. Any thread.
kvStatus PrepareDirectory(const std::string& dir, std::string* why);

// Whether a daemon holds the endpoint's lock file now (serving, or about to).
// Clients that find it held wait for it instead of starting another. Any thread.
bool DaemonHoldsLock(const Endpoint& endpoint);

// The daemon executable clients start: the setting, else ipc-daemon beside the
// calling executable when it is there, else the installed one, found from the
// folder of the library holding this code by the path from the library folder to
// the program folder recorded at build time (so a moved prefix still works), else
// the one beside the executable all the same (whose absence the start reports).
// Any thread.
std::string DaemonExecutable();

// The daemon's default module folder: modules/ beside it when that folder is
// there, else the installed module folder, found from the daemon's folder by the
// path recorded at build time, else modules/ beside it all the same. Any thread.
std::string DefaultModuleDir();

// The folder of the file holding this code: the shared library the client
// library is part of, else the executable. Any thread.
std::string CodeDir();

// The socket path asked for: socket_path, else the KVIPC_SOCKET setting (empty:
// neither). Any thread.
std::string ChosenPlace(const std::string& socket_path);
// The daemon's file as seen from the folder of its clients, separator first
// ("/ipc-daemon", "\\ipc-daemon.exe"): each platform's own.
extern const char kDaemonBesideClients[];

// The folder holding the calling executable, without a trailing separator.
std::string ExecutableDir();

}  // namespace kvipc

#endif  // IPC_ENDPOINT_H_
