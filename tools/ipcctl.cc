// ipcctl: the command-line client of the IPC layer.

#include "ipcctl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "endpoint.h"
#include "ipcctl_cluster.h"
#include "lock_client.h"
#include "version.h"

namespace ipcctl {

using kvipc::Connection;
using kvipc::FrameView;

namespace {

// Turns a command line into a conversation with the IPC layer: main strips a leading cluster
// option, picks the command by name and returns its result as the exit status. send, status and
// stop are carried out here, each over a Connection: a request frame goes out, a reply frame comes
// back, and the reply decoders decide whether it is a refusal, an error or an answer. status and
// stop address the daemon itself and need one that runs, while send addresses the target the user
// names. The small helpers for messages, seconds and deadlines are shared with the commands
// defined elsewhere.
const char kHelp[] =
    "usage: ipcctl send [--hex] [--timeout SECONDS] TARGET [TEXT | -]\n"
    "       ipcctl lock [-n | -w SECONDS] [-E CODE] [-o] NAME [--] COMMAND [ARGS...]\n"
    "       ipcctl lock [OPTIONS] NAME -c COMMAND-LINE\n"
    "       ipcctl locks [-J | -r] [-o COLUMNS | --output-all] [-n] [-p PID] [NAME...]\n"
    "       ipcctl status\n"
    "       ipcctl stop [--force]\n"
    "       ipcctl monitor [--wait] [--json] [NAME...]\n"
    "       ipcctl record [-o FILE] [--svg FILE] [--json] [--all] -- COMMAND [ARGS...]\n"
    "       ipcctl report FILE|- [--svg FILE] [--json]\n"
    "       ipcctl --cluster [URLS] lock|locks|record|monitor ...\n"
    "       ipcctl --version | --help\n"
    "\n"
    "send     sends TEXT (with its terminating zero), or standard input with -, to the\n"
    "         module that owns TARGET, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, and prints\n"
    "         its answer.\n"
    "  --hex              print the answer's bytes in hex\n"
    "  --timeout SECONDS  wait this long for the answer (default 10)\n"
    "lock     takes the named lock, runs COMMAND holding it and gives it back when\n"
    "         COMMAND ends; exits with COMMAND's status. COMMAND finds the name in\n"
    "         KVIPC_LOCK and inherits the lock's connection (KVIPC_LOCK_FD). SIGINT,\n"
    "         SIGTERM and SIGHUP sent to ipcctl go on to COMMAND once.\n"
    "         `ipcctl lock --help` tells every option and exit status.\n"
    "  -s, --shared                  share the lock with other -s holders (-x: alone,\n"
    "                                the default)\n"
    "  -n, --nonblock, --nowait      fail at once when another owner holds the lock\n"
    "  -w, --timeout SECONDS         give up after waiting this long\n"
    "  -E, --conflict-exit-code CODE exit status when the lock could not be had\n"
    "                                (busy or timed out); default 1\n"
    "  --abandoned-exit-code CODE    exit status, instead of running COMMAND, when the\n"
    "                                lock's last holder ended holding it (else\n"
    "                                COMMAND finds KVIPC_LOCK_ABANDONED=1)\n"
    "  -o, --close                   COMMAND does not inherit the lock's connection\n"
    "  -c COMMAND-LINE               (after NAME) run the line with $SHELL -c\n"
    "  --on-lost=term                SIGTERM to COMMAND the moment the lock is lost\n"
    "  --verbose                     say who holds a busy lock, and that a lock was\n"
    "                                abandoned\n"
    "locks    lists the locks held, one row per holder and one per waiter below it;\n"
    "         with no daemon running, an empty list (a listing never starts one).\n"
    "  -J, --json           one JSON object, a member per column of each row\n"
    "  -r, --raw            values without blanks or padding: FOR in seconds, waiters\n"
    "                       not indented, a blank in a name as \\x20, none as -\n"
    "  -o, --output COLUMNS the columns, in any case, from NAME,STATE,MODE,COMMAND,\n"
    "                       HOST,PID,THREAD,CLIENT,LEASE,FOR,BLOCKER,TOKEN; +COLUMNS\n"
    "                       adds to the default (all but CLIENT, LEASE and TOKEN)\n"
    "  --output-all         every column\n"
    "  -n, --noheadings     no heading row\n"
    "  -p, --pid PID        only the rows of that process\n"
    "  NAME...              only these locks\n"
    "         MODE is exclusive or shared (for a waiter, as it asked); COMMAND is\n"
    "         the program of PID (on this machine); HOST, PID's machine; CLIENT,\n"
    "         the daemon's connection; LEASE, the cluster session's lease; BLOCKER,\n"
    "         for a waiter, the pid of the holder it waits behind; TOKEN, the\n"
    "         holder's grant token. With --cluster the same, from the cluster.\n"
    "status   the running daemon: pid, version, socket, log file, uptime, clients,\n"
    "         locks held and waited for, the lock journal (kept, or failing and\n"
    "         why: exclusive grants are refused then), modules.\n"
    "stop     stops the running daemon and waits until it has. While clients hold\n"
    "         locks it refuses, naming them (LOCK_ERROR_LOCKS_HELD).\n"
    "  --force            stop all the same: the holders connect to the next daemon\n"
    "                     and reclaim their locks\n"
    "monitor  prints every lock operation as it happens (of NAMEs only, when given):\n"
    "         the wall-clock time (UTC, ms), seconds since the first, kind, lock, who,\n"
    "         how long it waited or held. Ends with 0 when the daemon stops.\n"
    "  --wait             with no daemon running, start one and show everything\n"
    "                     from its first client on, instead of failing\n"
    "  --json             a lock trace instead (a header line, then an event per\n"
    "                     line), which report reads\n"
    "record   runs COMMAND and keeps the lock events of it and its descendants\n"
    "         meanwhile in FILE (default lock-trace.jsonl, JSON lines), then prints\n"
    "         the report, which says whose locks it shows; exits with COMMAND's status.\n"
    "  -o FILE            where the trace goes\n"
    "  --svg FILE         also draw the timeline there\n"
    "  --json             the report as one JSON object\n"
    "  --all              the events of every client of the daemon\n"
    "report   per lock: grants, waits and holds (p50, p99, max), hand-over gaps,\n"
    "         longest queue, abandoned grants, timeouts, busy answers, and whether one\n"
    "         owner at a time and FIFO held; then the run's line. Reads the trace FILE,\n"
    "         or standard input for -. --svg and --json as for record.\n"
    "\n"
    "Exit status: 0 done; COMMAND's own for lock and record; the conflict code (1)\n"
    "when lock could not have the lock; 2 for a usage error; 69 when lock reaches no\n"
    "daemon; 75 when lock lost its lock while COMMAND ran; 127 or 126 when its\n"
    "COMMAND cannot be found or run; 74 when a report, trace or timeline could not\n"
    "be written; 1 for any other failure.\n"
    "KVIPC_SOCKET overrides the daemon's socket path.\n"
    "--cluster URLS before the command (or among locks' options), or\n"
    "KVIPC_CLUSTER=URLS, sends lock, locks, record and monitor to that etcd\n"
    "cluster instead (http://HOST:PORT, comma-separated); KVIPC_CLUSTER_TTL its\n"
    "lease in seconds.\n";

// fread gives 0 both at the end and on an error, so ferror decides the result. Empty input
// succeeds with nothing appended; after a failure *out may hold the part read so far.
bool ReadAll(FILE* in, std::string* out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) out->append(buf, n);
  return !ferror(in);
}

std::string IDText(const kvID& id) {
  // The extra byte holds the terminating zero at which the conversion to std::string stops.
  char text[kKvIDTextLength + 1];
  KV_FormatID(id, text);
  return text;
}

// One control request and the next frame after it, waited for at most ten seconds. The status
// covers the transport only: the caller still has to decode the frame to learn what the daemon
// answered.
kvStatus Control(Connection* conn, kvipc::ControlOp op, FrameView* reply) {
  std::string req = kvipc::EncodeControl(op);
  kvStatus s = conn->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size()));
  if (KV_FAILED(s)) return s;
  return conn->Receive(kvipc::DeadlineIn(std::chrono::seconds(10)), reply);
}

}  // namespace

// Returning the status lets a command end with `return Fail(...)`. Callers that need another exit
// status use it for the message alone and return their own, as FinishOutput does.
int Fail(const std::string& message) {
  fprintf(stderr, "ipcctl: %s\n", message.c_str());
  return kFailed;
}

int UsageError(const std::string& message) {
  fprintf(stderr, "ipcctl: %s (see ipcctl --help)\n", message.c_str());
  return kUsageError;
}

int FinishOutput() {
  // Cleared so that an old errno is not reported as the reason. If an earlier write failed and
  // this flush does not, errno can stay 0 and the message then gives no reason.
  errno = 0;
  // The flush alone would miss a write that failed earlier; the stream's error flag stays set and
  // tells of it.
  if (fflush(stdout) == 0 && !ferror(stdout)) return 0;
  // Saved before the message is built and printed, since either may change errno.
  const int error = errno;
  Fail(std::string("write error") + (error != 0 ? std::string(": ") + strerror(error) : ""));
  return kOutputFailed;
}

bool ParseSeconds(const char* text, double* out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  // "1.5" passes; "" fails as nothing was read, "1.5s" for what follows the number. Written as !(v
  // >= 0), the test also rejects NaN, which compares false with everything, and infinity falls to
  // the upper limit. *out is written only on success, so a caller's default survives a failure.
  if (end == text || *end != '\0' || !(v >= 0) || v > 1e7) return false;
  *out = v;
  return true;
}

kvipc::Deadline DeadlineAfter(double seconds) {
  // Cut to whole milliseconds: 1.25 gives 1250 ms, 0.0005 gives 0 and so a deadline of now. The
  // limit of 1e7 in ParseSeconds means at most 1e10 ms here, well inside int64_t.
  return kvipc::Clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
}

std::string StatusText(kvStatus s) {
  char hex[16];
  snprintf(hex, sizeof(hex), "0x%08x", s);
  // Null for a status without a name; the text then has just the message and the hex value.
  const char* name = KV_StatusName(s);
  return std::string(KV_StatusMessage(s)) + " (" + (name ? std::string(name) + " " : "") + hex +
         ")";
}

std::string Seconds(uint64_t ms) {
  char text[32];
  // Rounded, not cut: 3260 ms reads "3.3 s", and 40 ms reads "0.0 s".
  snprintf(text, sizeof(text), "%.1f s", double(ms) / 1000);
  return text;
}

kvStatus OpenRunning(std::unique_ptr<Connection>* conn, std::string* why) {
  return Connection::Open(kvipc::RunningDaemonAt(""), conn, why);
}

// Options, target and payload are all settled before connecting, so a usage error sends nothing.
// The first frame received is taken as the reply and sorted in order: an error from the daemon, a
// failure from the lock service, otherwise an answer to print.
int Send(int argc, char** argv) {
  bool hex = false;
  double timeout = 10;
  int i = 0;
  // Stops at the first word without a leading "--", so a lone "-" is not taken for an option, and
  // a TEXT that begins with "--" can be sent because it comes after TARGET.
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--hex") {
      hex = true;
    } else if (opt == "--timeout" && i + 1 < argc) {
      // The increment moves onto the value; the loop's own then steps past it.
      if (!ParseSeconds(argv[++i], &timeout))
        return UsageError("--timeout takes a number of seconds");
    } else {
      // A --timeout with no word after it also ends here.
      return UsageError("send: unknown option " + opt);
    }
  }
  if (i >= argc) return UsageError("send needs a TARGET");
  std::string target_text = argv[i++];
  kvID target;
  if (!KV_ParseID(target_text.c_str(), &target))
    return UsageError("not a target id: " + target_text);
  // Stays empty when neither TEXT nor - is given, and an empty message is sent.
  std::string payload;
  if (i < argc) {
    if (std::string(argv[i]) == "-") {
      // Input goes out byte for byte with no zero added, unlike TEXT, where "hi" becomes three
      // bytes.
      if (!ReadAll(stdin, &payload)) return Fail("cannot read standard input");
    } else {
      payload.assign(argv[i], strlen(argv[i]) + 1);  // the text and its terminating zero
    }
    ++i;
  }
  // Usually an unquoted text: in `send TARGET hello world`, hello is the payload and world is left
  // over. Stopping here keeps half a message from being sent.
  if (i < argc) return UsageError("send takes one TEXT; quote it to send blanks");

  std::unique_ptr<Connection> conn;
  std::string why;
  // Default options here, where status and stop insist on a running daemon.
  if (KV_FAILED(Connection::Open(kvipc::ConnectOptions{}, &conn, &why))) return Fail(why);
  kvStatus s = conn->Send(target, payload.data(), uint32_t(payload.size()));
  if (KV_FAILED(s)) return Fail(StatusText(s));
  FrameView frame;
  s = conn->Receive(DeadlineAfter(timeout), &frame);
  if (s == IPC_ERROR_TIMEOUT) return Fail("no reply from " + target_text + " in time");
  if (KV_FAILED(s)) return Fail(StatusText(s));
  kvipc::ErrorReply error;
  // The sender has to be checked as well as the form, since a module's own answer could happen to
  // decode as an error reply. When TARGET is the daemon itself, an answer that is no error goes on
  // to be printed.
  if (frame.target == kvipc::kDaemonTarget &&
      kvipc::DecodeErrorReply(frame.payload, frame.payload_len, &error))
    return Fail(target_text + ": " + StatusText(error.status));
  // The lock service takes requests, not text: show what it answered.
  kvipc::LockReply lock_reply;
  // Only a failed status is turned into a message; a good lock reply is printed below like other
  // payloads.
  if (frame.target == kvipc::kLockServiceTarget &&
      kvipc::DecodeLockReply(frame.payload, frame.payload_len, &lock_reply) &&
      KV_FAILED(lock_reply.status))
    return Fail(target_text +
                " (the lock service; use ipcctl lock or locks): " + StatusText(lock_reply.status));
  if (hex) {
    // Two digits a byte with blanks between: bytes 10 and 255 print as "0a ff".
    for (uint32_t k = 0; k < frame.payload_len; ++k)
      printf("%s%02x", k ? " " : "", frame.payload[k]);
    printf("\n");
  } else {
    const char* text = reinterpret_cast<const char*>(frame.payload);
    // The payload need not end in a zero: strnlen stops at the first zero or at payload_len, and
    // the precision holds printf to the same length. Whatever follows a zero shows only with
    // --hex.
    printf("%.*s\n", int(strnlen(text, frame.payload_len)), text);
  }
  return 0;
}

// Joins two sources: a control reply for the daemon's own facts and a separate lock session for
// the counts. Both are read before the first line is printed, so a failure leaves no partial
// listing on standard output.
int Status(int argc, char**) {
  if (argc > 0) return UsageError("status takes no arguments");
  std::unique_ptr<Connection> conn;
  std::string why;
  if (KV_FAILED(OpenRunning(&conn, &why))) return Fail(why);
  FrameView frame;
  kvipc::DaemonStatus status;
  kvStatus s = Control(conn.get(), kvipc::kOpStatus, &frame);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  if (!kvipc::DecodeStatusReply(frame.payload, frame.payload_len, &status))
    return Fail(StatusText(IPC_ERROR_PROTOCOL));
  // The lock service's own view, for the counts.
  std::unique_ptr<kvipc::LockSession> session;
  // Opening the session explains a failure in `why`, listing only through `s`; the message below
  // prefers `why` when it has text.
  std::vector<kvipc::LockInfo> locks;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(""), &session, &why)) ||
      KV_FAILED(s = session->List(&locks)))
    return Fail("the lock service: " + (why.empty() ? StatusText(s) : why));
  size_t waiting = 0;
  // Waiters are kept inside each entry: two entries with 3 and 0 waiters print as "2 held, 3
  // waits".
  for (const auto& l : locks) waiting += l.waiters.size();
  printf("daemon:  running, pid %u, version %s, wire protocol %u\n", status.pid,
         status.version.c_str(), conn->daemon_protocol());
  printf("socket:  %s\n", status.socket.c_str());
  printf("log:     %s\n", status.log_file.empty()
                              ? "none (output goes where the daemon was started)"
                              : status.log_file.c_str());
  printf("uptime:  %s\n", Seconds(status.uptime_ms).c_str());
  printf("clients: %u (these queries included)\n", status.clients);
  printf("locks:   %zu held, %zu waits\n", locks.size(), waiting);
  printf("journal: %s\n", status.lock_journal.c_str());
  printf("modules: %zu\n", status.modules.size());
  for (const auto& m : status.modules) {
    std::string targets;
    // Each target brings its own leading blank, so the format below has none after the colon.
    for (const kvID& t : m.targets) targets += " " + IDText(t);
    printf("  %s:%s\n", m.name.c_str(), targets.c_str());
  }
  return 0;
}

// Waits in two steps: for the daemon's answer, then for the connection to end. Success is printed
// only after the second, because an accepted request does not yet mean a stopped daemon.
int Stop(int argc, char** argv) {
  bool force = false;
  for (int i = 0; i < argc; ++i) {
    if (std::string(argv[i]) != "--force")
      return UsageError("stop: unknown argument " + std::string(argv[i]));
    force = true;
  }
  std::unique_ptr<Connection> conn;
  std::string why;
  if (KV_FAILED(OpenRunning(&conn, &why))) return Fail(why);
  // The flag travels in the request; whether held locks prevent the stop is the daemon's decision,
  // not checked here beforehand.
  std::string req = kvipc::EncodeStopRequest(force);
  kvStatus s = conn->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size()));
  FrameView frame;
  // Skipped when the send failed, so that `s` keeps the send's own status for the message.
  if (KV_SUCCEEDED(s)) s = conn->Receive(kvipc::DeadlineIn(std::chrono::seconds(10)), &frame);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  // Taken from the connection, not from the answer, so the refusal, the timeout and the success
  // all name the same process.
  uint32_t pid = conn->daemon_pid();
  std::vector<kvipc::StopHolder> holders;
  // A refusal is known by its payload decoding as one; another reply counts as consent, and the
  // wait below begins.
  if (kvipc::DecodeStopRefusal(frame.payload, frame.payload_len, &holders)) {
    std::string who;
    for (const kvipc::StopHolder& h : holders)
      who += "\n  client " + std::to_string(h.client_id) + " (pid " + std::to_string(h.process_id) +
             "): " + std::to_string(h.locks) + (h.locks == 1 ? " lock" : " locks");
    return Fail("the daemon (pid " + std::to_string(pid) +
                ") did not stop: " + StatusText(LOCK_ERROR_LOCKS_HELD) + who +
                "\n(ipcctl stop --force stops it all the same: the holders reclaim their locks "
                "from the next daemon)");
  }
  // The daemon closes every connection as it stops: wait for ours to end.
  do {
    // Frames that still arrive are dropped, and each one starts the 30 seconds anew.
    s = conn->Receive(kvipc::DeadlineIn(std::chrono::seconds(30)), &frame);
  } while (KV_SUCCEEDED(s));
  // A timeout means the connection is still open. Other failures are taken for the close being
  // waited for, so they lead to success.
  if (s == IPC_ERROR_TIMEOUT)
    return Fail("the daemon (pid " + std::to_string(pid) + ") did not stop");
  printf("stopped ipc-daemon (pid %u)\n", pid);
  return 0;
}

}  // namespace ipcctl

// A leading cluster option only records where the lock commands go; send, status and stop do not
// consult it and stay with the local daemon.
int main(int argc, char** argv) {
  // `ipcctl --cluster URLS COMMAND ...`: the lock commands go to that cluster.
  if (int last = 1; argc > 1 && ipcctl::ClusterOption(argc, argv, &last))
    argc -= last, argv += last;
  // After a cluster option argv has moved so that the option's last word sits in the program
  // name's place. For `--cluster URLS locks -J`, last is 2 and argv[1] is locks; with
  // `--cluster=URLS` it stays 1. An option with no command after it leaves argc at 1 and ends
  // here.
  if (argc < 2) return ipcctl::UsageError("no command given");
  std::string cmd = argv[1];
  // Commands count from their first argument: `ipcctl stop --force` gives n = 1 and rest[0] =
  // "--force".
  int n = argc - 2;
  char** rest = argv + 2;
  if (cmd == "send") return ipcctl::Send(n, rest);
  if (cmd == "lock") return ipcctl::Lock(n, rest);
  if (cmd == "locks") return ipcctl::Locks(n, rest);
  if (cmd == "status") return ipcctl::Status(n, rest);
  if (cmd == "stop") return ipcctl::Stop(n, rest);
  if (cmd == "monitor") return ipcctl::Monitor(n, rest);
  if (cmd == "record") return ipcctl::Record(n, rest);
  if (cmd == "report") return ipcctl::Report(n, rest);
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    fputs(ipcctl::kHelp, stdout);
    return 0;
  }
  if (cmd == "--version" || cmd == "-V") {
    printf("ipcctl %s\n", kvipc::kLayerVersion);
    return 0;
  }
  return ipcctl::UsageError("unknown command '" + cmd + "'");
}
