// ipc-daemon: serves the IPC layer's clients until stopped. Started by hand it
// stays in the foreground; started by a client (--auto) it detaches, logs to a file
// beside its socket and exits after a short time without clients, and the copy
// the client started returns once the detached one serves or has failed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon.h"
#include "daemon_process.h"
#include "endpoint.h"
#include "version.h"
#include "wire.h"

namespace {

// Turns the command line into a DaemonOptions, then runs one Daemon built from it until Run
// returns. Arguments are taken left to right and the first bad one ends the process with status 2,
// before anything is started. A repeated option overwrites its earlier value, except --module,
// which adds to a list. After parsing the order is fixed: detach if asked, set up stdout's buffer,
// build the daemon, install the stop signals, start, run. Status 1 means that detaching or
// starting failed.
constexpr uint32_t kAutoIdleExitMs = 10000;

// Goes to stderr after a missing value or an unknown argument, and to stdout ahead of kHelp for
// --help.
const char kUsage[] =
    "usage: ipc-daemon [--socket PATH] [--module PATH]... [--module-dir DIR | --no-module-dir]\n"
    "                  [--max-clients N] [--max-frame BYTES] [--max-pending BYTES]\n"
    "                  [--max-pending-total BYTES] [--hello-timeout SECONDS]\n"
    "                  [--fanout-per-turn N]\n"
    "                  [--idle-exit SECONDS] [--trace-locks] [--no-fast-path]\n"
    "                  [--events-from-start]\n"
    "                  [--auto [--log-limit BYTES]]\n";

// The limits and defaults here are typed by hand, so a change to a number in the code, such as
// kAutoIdleExitMs (the 10 s under --auto), needs the same change in this text.
const char kHelp[] =
    "Serves the IPC layer's clients: loads modules, routes messages, hosts named locks.\n"
    "\n"
    "  --socket PATH        the socket to serve (default: KVIPC_SOCKET, else the per-user one)\n"
    "  --module PATH        load this module too, after the module folder (repeatable)\n"
    "  --module-dir DIR     load every module in DIR (default: modules/ beside the daemon,\n"
    "                       else the installed module folder)\n"
    "  --no-module-dir      load no module folder, only the built-in lock service and --module\n"
    "  --max-clients N      refuse the client after N connected ones (default 8192)\n"
    "  --max-frame BYTES    disconnect a client that sends a larger frame (default 16 MiB,\n"
    "                       at least 1024)\n"
    "  --max-pending BYTES  disconnect a client with more unsent replies (default 64 MiB)\n"
    "  --max-pending-total BYTES\n"
    "                       past this many unsent bytes in all, disconnect the clients\n"
    "                       holding the most (default 256 MiB)\n"
    "  --hello-timeout SECONDS\n"
    "                       close a connection that has not said hello by then (default 10)\n"
    "  --fanout-per-turn N  subscribers handed their lock events per turn (default 4)\n"
    "  --idle-exit SECONDS  exit after that long without clients (default: never)\n"
    "  --trace-locks        log every lock operation on stderr with its monotonic time\n"
    "  --no-fast-path       share no lock table: every lock goes through the daemon\n"
    "  --events-from-start  keep the lock events from the start for the first subscriber\n"
    "                       (for 10 s at most; ipcctl monitor --wait starts its daemon so)\n"
    "  --auto               what clients start: detach, log to the file beside the socket,\n"
    "                       exit after 10 s without clients; returns once it serves (0,\n"
    "                       also when another daemon serves) or has failed (1, saying why)\n"
    "  --log-limit BYTES    in --auto mode, move the log to .log.1 past this size (1 MiB)\n"
    "  --version            print the version and exit\n"
    "  --help               this text\n";

// Reads a whole decimal number of at most max; on failure *out keeps its old value.
bool ParseNumber(const char* text, unsigned long long max, unsigned long long* out) {
  char* end = nullptr;
  // strtoull reports overflow only through errno and never clears it, so a stale error would
  // reject a good number.
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  // `end == text` catches text without digits, and `*end` catches a tail, as in "10s". The '-'
  // test is needed because strtoull turns "-1" into the largest value without an error.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  kvipc::DaemonOptions options;
  bool auto_mode = false;
  bool idle_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Both lambdas capture i and arg by reference, so they act on the option being handled and
    // exit when its value is unusable.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        fprintf(stderr, "ipc-daemon: %s needs a value\n%s", arg.c_str(), kUsage);
        exit(2);
      }
      // Moves i onto the value, so that the loop's own ++i goes on to the next option. The value
      // is taken as it stands, even when it begins with "--".
      return argv[++i];
    };
    auto number = [&](unsigned long long min, unsigned long long max) {
      const char* text = value();
      unsigned long long v = 0;
      // ParseNumber enforces only the upper bound; the lower one is checked here. `--log-limit
      // 100` parses, but is below 4096 and exits with 2.
      if (!ParseNumber(text, max, &v) || v < min) {
        fprintf(stderr, "ipc-daemon: %s takes a whole number from %llu to %llu, not '%s'\n",
                arg.c_str(), min, max, text);
        exit(2);
      }
      return v;
    };
    if (arg == "--socket") {
      options.socket_path = value();
    } else if (arg == "--module") {
      options.extra_modules.push_back(value());
    } else if (arg == "--module-dir") {
      options.module_dir = value();
    } else if (arg == "--no-module-dir") {
      options.load_module_dir = false;
    } else if (arg == "--max-clients") {
      options.max_clients = uint32_t(number(1, 1000000));
    } else if (arg == "--max-frame") {
      options.max_frame = uint32_t(number(kvipc::kMinMaxFrame, 1u << 30));
    } else if (arg == "--max-pending") {
      // The bound is size_t's own maximum, so the cast loses nothing on a 32-bit build either.
      options.max_pending = size_t(number(0, ~size_t(0)));
    } else if (arg == "--max-pending-total") {
      options.max_pending_total = size_t(number(0, ~size_t(0)));
    } else if (arg == "--hello-timeout") {
      // The limit keeps the milliseconds within 32 bits: 4,000,000 * 1000 = 4,000,000,000, below
      // 4,294,967,295. --idle-exit relies on the same limit.
      options.hello_timeout_ms = uint32_t(number(1, 4000000)) * 1000u;
    } else if (arg == "--fanout-per-turn") {
      options.fanout_per_turn = uint32_t(number(1, 1000000));
    } else if (arg == "--idle-exit") {
      options.idle_exit_ms = uint32_t(number(0, 4000000)) * 1000u;
      // Remembered apart from the value, so that an explicit 0 is not taken for a missing option
      // under --auto.
      idle_given = true;
    } else if (arg == "--log-limit") {
      options.log_limit = size_t(number(4096, ~uint32_t(0)));
    } else if (arg == "--trace-locks") {
      options.trace_locks = true;
    } else if (arg == "--no-fast-path") {
      options.fast_path = false;
    } else if (arg == "--events-from-start") {
      options.events_from_start = true;
    } else if (arg == "--auto") {
      auto_mode = true;
    } else if (arg == "--version") {
      // Answers as soon as it is reached: arguments before it have been checked, those after it
      // are not looked at.
      printf("ipc-daemon %s\n", kvipc::kLayerVersion);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      fputs(kHelp, stdout);
      return 0;
    } else {
      fprintf(stderr, "ipc-daemon: unknown argument '%s'\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  // Waits for the end of the loop, so --auto works the same before or after --socket and
  // --idle-exit.
  if (auto_mode) {
    if (!idle_given) options.idle_exit_ms = kAutoIdleExitMs;
    // The log's place follows from the socket path, so two daemons on different --socket paths can
    // keep separate logs.
    options.log_file = kvipc::ResolveEndpoint(options.socket_path).log_file;
    if (!kvipc::DetachIntoBackground(options.log_file)) {
      fprintf(stderr, "ipc-daemon: cannot start in the background\n");
      return 1;
    }
  }
  // Module output is buffered and written once per dispatch turn, after that
  // turn's replies (the daemon flushes it before it waits again).
  setvbuf(stdout, nullptr, _IOFBF, 64 * 1024);

  kvipc::Daemon daemon(options);
  // Comes before Start, so the handlers are already in place while the daemon is starting.
  kvipc::InstallStopSignals(&daemon);
  std::string why;
  // Only kStarted leaves the switch and reaches Run; the other results return from main.
  switch (daemon.Start(&why)) {
    case kvipc::StartResult::kStarted:
      // An empty reason reports success; the failure case passes its text instead.
      kvipc::ReportStart({});
      break;
    case kvipc::StartResult::kAlreadyRunning:
      // A client that lost the start race has nothing to say: the winner serves.
      if (auto_mode) {
        // Counts as success under --auto, since the client has a daemon to connect to; started by
        // hand, the same result is an error with status 1.
        kvipc::ReportStart({});
        return 0;
      }
      fprintf(stderr, "ipc-daemon: %s\n", why.c_str());
      return 1;
    case kvipc::StartResult::kFailed:
      kvipc::ReportStart(why);
      fprintf(stderr, "ipc-daemon: %s\n", why.c_str());
      return 1;
  }
  daemon.Run();
  return 0;
}
