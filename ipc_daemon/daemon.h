#ifndef IPC_DAEMON_DAEMON_H_
#define IPC_DAEMON_DAEMON_H_

// The IPC daemon as a library: the executable is a thin main around it, and tests
// run it in-process. One Daemon per process at a time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kv_status.h"
#include "wire.h"

namespace kvipc {

struct DaemonOptions {
  std::string socket_path;                 // empty: the setting or the per-user default
  std::string module_dir;                  // empty: DefaultModuleDir()
  bool load_module_dir = true;             // false: only the built-in and extra modules
  std::vector<std::string> extra_modules;  // --module PATH, loaded after the folder
  // The next client is refused with an answer. Every worker thread of a run has
  // a connection of its own: the most children a run starts (1024) times their
  // five workers, and room besides.
  uint32_t max_clients = 8192;
  uint32_t max_frame = kDefaultMaxFrame;  // whole frame, header included; clients keep it too
  size_t max_pending = 64u << 20;         // unsent bytes per client before it is dropped
  // Unsent bytes of the whole daemon (a buffer shared by subscribers counted once):
  // past it, the clients holding the most are dropped until it holds again.
  size_t max_pending_total = 256u << 20;
  // A connection that has not said hello by then is closed.
  uint32_t hello_timeout_ms = 10000;
  // Subscribers handed their waiting lock events per dispatch turn, after the
  // turn's answers: what events cost a locker is bounded by this.
  uint32_t fanout_per_turn = 4;
  uint32_t idle_exit_ms = 0;       // exit after this long without clients; 0: never
  bool trace_locks = false;        // log every lock operation
  bool events_from_start = false;  // keep the lock events from the start for a first subscriber
  bool fast_path = true;           // share the lock table (lock_table_shm.h)
  // While observed, the sessions' event rings are drained at least this often
  // (and before each lock request); 0: before each request alone.
  uint32_t ring_drain_ms = 2;
  // The file the daemon's output goes to (auto mode): its lines get timestamps,
  // and past log_limit bytes (looked at once a second) it is rotated once (to .1).
  // Empty: none.
  std::string log_file;
  size_t log_limit = 1u << 20;
};

enum class StartResult {
  kStarted,         // serving: call Run
  kAlreadyRunning,  // another daemon holds the endpoint; nothing was changed
  kFailed,          // *why says what went wrong
};

// Threading: Start and Run are called on one thread, which becomes the dispatch
// thread: every module handler and every DaemonMethods call that succeeds runs on
// it. RequestStop may be called from any thread and from a signal handler. The
// destructor runs after Run has returned (or when Run was never called), on any
// thread.
class DaemonIo;

class Daemon {
 public:
  explicit Daemon(DaemonOptions options);
  // Over another I/O backend than this platform's (a test's fake).
  Daemon(DaemonOptions options, std::unique_ptr<DaemonIo> io);
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Takes the endpoint's lock file (exactly one daemon wins a start race), loads
  // the built-in lock module and every plug-in, replaces a stale socket left by a
  // dead daemon, and listens. A plug-in that cannot be used is skipped with a
  // message naming the file and the reason. Call once, before Run.
  StartResult Start(std::string* why);

  // Serves on the calling thread (the dispatch thread) until a stop request, a stop
  // message or the idle time; then ClientDown for each client, Shutdown for each
  // module, removes the socket and returns. On the thread that called Start.
  void Run();

  // Asks Run to stop. Any thread; safe in a signal handler.
  void RequestStop();

  // Waits up to timeout_ms until Run has returned (or was never going to run);
  // whether it has. Any thread but the dispatch thread (a console's close handler
  // waits so for the orderly stop before Windows ends the process).
  bool WaitStopped(uint32_t timeout_ms);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_H_
