#ifndef IPC_CONNECTION_H_
#define IPC_CONNECTION_H_

// A client's connection to the daemon: connect (starting the daemon on demand),
// hello, then frames both ways. Blocking calls on the caller's own thread; no
// threads of its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "connection_io.h"
#include "kv_status.h"
#include "wire.h"

namespace kvipc {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();
// Whole milliseconds from now to the deadline, rounded up so that a wait of that
// long has passed it: 0 when it has passed, -1 for kNoDeadline, at most 2^30.
inline int64_t MillisecondsUntil(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : std::min<int64_t>(left.count() + 1, int64_t(1) << 30);
}
inline Deadline DeadlineIn(std::chrono::milliseconds d) {
  return Clock::now() + d;
}

// Where a program's lock sessions take their locks unless told otherwise:
// "daemon" keeps every lock on the daemon's path (ConnectOptions::fast_locks).
constexpr char kLockPathEnv[] = "KVIPC_LOCK_PATH";
// False when kLockPathEnv says "daemon", else true. Any thread.
bool FastLocksByDefault();

struct ConnectOptions {
  std::string socket_path;                       // empty: the setting or the per-user default
  bool auto_start = true;                        // start the daemon when nobody answers
  std::string daemon_path;                       // what to start; empty: DaemonExecutable()
  std::vector<std::string> daemon_options;       // given to a daemon this one starts, after --auto
  std::chrono::milliseconds start_bound{20000};  // give up connecting after this long
  // How long a request waits for the daemon's direct answer before the stream is
  // taken for broken (a waiting acquire, once in line, waits as long as it must).
  std::chrono::milliseconds reply_bound{30000};
  // A lock session (LockSession) takes its locks in the daemon's shared table
  // (LockSession::UseFastPath) when the daemon shares one; false keeps every lock
  // on the daemon's path, for comparison. Default: true, unless the environment
  // says KVIPC_LOCK_PATH=daemon.
  bool fast_locks = FastLocksByDefault();
};

// Options that reach the daemon already serving at socket_path (empty: the
// setting or the default) and never start one.
inline ConnectOptions RunningDaemonAt(const std::string& socket_path) {
  ConnectOptions o;
  o.socket_path = socket_path;
  o.auto_start = false;
  return o;
}

// Threading: one thread at a time uses a connection: Send and Receive must not
// overlap (on Windows they share one event). Shutdown may come from any thread,
// while another is blocked in Receive.
class Connection {
 public:
  // Connects and says hello. When nobody answers and auto_start is set, starts the
  // daemon executable (DaemonExecutable) and retries with backoff up to the bound;
  // when several clients do so at once, one daemon wins and all connect to it.
  // Returns KV_OK and the connection, or IPC_ERROR_NO_DAEMON, IPC_ERROR_INSECURE_PATH,
  // IPC_ERROR_PEER, IPC_ERROR_VERSION, IPC_ERROR_CONNECTION_LIMIT, with a one-line
  // reason in *why when given. Any thread.
  static kvStatus Open(const ConnectOptions& options, std::unique_ptr<Connection>* out,
                       std::string* why = nullptr);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends one frame, blocking until it is written. IPC_ERROR_TOO_LARGE past the
  // daemon's frame limit (which its hello answer gave), IPC_ERROR_DISCONNECTED when the daemon is
  // gone or Shutdown was called.
  kvStatus Send(const kvID& target, const void* data, uint32_t len);

  // Waits for the next frame until the deadline. The frame's payload stays valid
  // until the next Receive. IPC_ERROR_TIMEOUT past the deadline (the connection
  // stays usable), IPC_ERROR_DISCONNECTED when the daemon went away or Shutdown was
  // called, IPC_ERROR_PROTOCOL on a malformed frame.
  kvStatus Receive(Deadline deadline, FrameView* frame);

  // Ends the connection from any thread: a Receive blocked in another thread
  // returns IPC_ERROR_DISCONNECTED at once, and so does every later call.
  void Shutdown();

  // What a caller may wait on for this connection's input or end: the socket on
  // POSIX, -1 on Windows (no handle there says "readable"). Any thread.
  intptr_t watch_handle() const { return WatchHandleOf(io_); }

  // The last descriptor the daemon passed with its messages (POSIX), now the
  // caller's to close; -1 when none came since the last take (always on Windows).
  // A descriptor comes with its frame's first byte, so it is here once that frame
  // has been received. The thread that receives.
  int TakeDescriptor();

  uint32_t client_id() const { return client_id_; }
  uint32_t daemon_pid() const { return daemon_pid_; }
  uint32_t daemon_protocol() const { return daemon_protocol_; }
  bool alive() const { return !dead_.load(); }
  // The descriptor (POSIX) or pipe handle (Windows) under the connection, for a
  // child process to inherit: the daemon then sees the connection end only once
  // every process holding it has closed it. Nobody else may read or write it.
  intptr_t native_handle() const { return NativeHandle(io_); }

 private:
  explicit Connection(ConnectionIo io) : io_(io) {}
  // IPC_ERROR_VERSION, with both versions and the daemon's pid in *why, when the
  // daemon refuses this client's version or names another one.
  kvStatus Hello(Deadline deadline, std::string* why);
  // Reads what the transport has into the buffer, waiting until the deadline.
  kvStatus Fill(Deadline deadline);

  ConnectionIo io_;
  std::atomic<bool> dead_{false};
  uint32_t client_id_ = 0;
  uint32_t daemon_pid_ = 0;
  uint32_t daemon_protocol_ = 0;
  uint32_t max_frame_ = kDefaultMaxFrame;  // the daemon's, once its hello answer says
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
  size_t start_ = 0, end_ = 0, consumed_ = 0;
};

// Writes one frame on a connection this process inherited from another (the
// native_handle of that process's Connection, as KVIPC_LOCK_FD gives it), and
// reads nothing from it: its owner still does. Only when the handle is a
// connection to the daemon whose pid is daemon_pid: else KV_ERROR_INVALID_ARG and
// nothing is written (a number that names a file or another program's socket is
// never written to). IPC_ERROR_DISCONNECTED when the connection has ended. Any
// thread.
kvStatus SendOnInherited(intptr_t handle, uint32_t daemon_pid, const kvID& target, const void* data,
                         uint32_t len);

}  // namespace kvipc

#endif  // IPC_CONNECTION_H_
