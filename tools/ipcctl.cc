// ipcctl: the command-line client of the IPC layer.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "connection.h"
#include "endpoint.h"
#include "lock_client.h"
#include "run_command.h"

namespace {

using kvipc::Connection;
using kvipc::FrameView;

const char kUsage[] =
    "usage: ipcctl send [--hex] [--timeout SECONDS] TARGET [TEXT | -]\n"
    "       ipcctl lock [--nowait | --timeout SECONDS] NAME -- COMMAND [ARGS...]\n"
    "       ipcctl locks\n"
    "       ipcctl status\n"
    "       ipcctl stop\n"
    "TARGET is a module's target id, {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.\n"
    "KVIPC_SOCKET overrides the daemon's socket path.\n";

int Fail(const std::string& message) {
  fprintf(stderr, "ipcctl: %s\n", message.c_str());
  return 1;
}

int Usage(const std::string& message) {
  fprintf(stderr, "ipcctl: %s\n%s", message.c_str(), kUsage);
  return 2;
}

bool ParseSeconds(const char* text, double* out) {
  char* end = nullptr;
  double v = strtod(text, &end);
  if (end == text || *end != '\0' || !(v >= 0) || v > 1e7) return false;
  *out = v;
  return true;
}

kvipc::Deadline DeadlineAfter(double seconds) {
  return kvipc::Clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000));
}

std::string StatusText(kvStatus s) {
  char hex[16];
  snprintf(hex, sizeof(hex), "0x%08x", s);
  const char* name = KV_StatusName(s);
  return std::string(KV_StatusMessage(s)) + " (" + (name ? std::string(name) + " " : "") + hex +
         ")";
}

std::string Seconds(uint64_t ms) {
  char text[32];
  snprintf(text, sizeof(text), "%llu.%03llus", (unsigned long long)(ms / 1000),
           (unsigned long long)(ms % 1000));
  return text;
}

std::string IDText(const kvID& id) {
  char text[kKvIDTextLength + 1];
  KV_FormatID(id, text);
  return text;
}

bool ReadAll(FILE* in, std::string* out) {
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), in)) > 0) out->append(buf, n);
  return !ferror(in);
}

// Connects to a running daemon only: the queries have nothing to ask a new one.
int OpenRunning(std::unique_ptr<Connection>* conn) {
  kvipc::ConnectOptions options;
  options.auto_start = false;
  std::string why;
  kvStatus s = Connection::Open(options, conn, &why);
  return KV_FAILED(s) ? Fail(why) : 0;
}

// Sends a control request and waits for its answer.
kvStatus Control(Connection* conn, kvipc::ControlOp op, FrameView* reply) {
  std::string req = kvipc::EncodeControl(op);
  kvStatus s = conn->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size()));
  if (KV_FAILED(s)) return s;
  return conn->Receive(kvipc::DeadlineIn(std::chrono::seconds(10)), reply);
}

int Send(int argc, char** argv) {
  bool hex = false;
  double timeout = 10;
  int i = 0;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0; ++i) {
    std::string opt = argv[i];
    if (opt == "--hex") {
      hex = true;
    } else if (opt == "--timeout" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], &timeout)) return Usage("--timeout takes a number of seconds");
    } else {
      return Usage("send: unknown option " + opt);
    }
  }
  if (i >= argc) return Usage("send needs a TARGET");
  std::string target_text = argv[i++];
  kvID target;
  if (!KV_ParseID(target_text.c_str(), &target)) return Usage("not a target id: " + target_text);
  std::string payload;
  if (i < argc) {
    if (std::string(argv[i]) == "-") {
      if (!ReadAll(stdin, &payload)) return Fail("cannot read standard input");
    } else {
      payload.assign(argv[i], strlen(argv[i]) + 1);  // the text and its terminating zero
    }
    ++i;
  }
  if (i < argc) return Usage("send takes one TEXT; quote it to send blanks");

  std::unique_ptr<Connection> conn;
  std::string why;
  if (KV_FAILED(Connection::Open(kvipc::ConnectOptions{}, &conn, &why))) return Fail(why);
  kvStatus s = conn->Send(target, payload.data(), uint32_t(payload.size()));
  if (KV_FAILED(s)) return Fail(StatusText(s));
  FrameView frame;
  s = conn->Receive(DeadlineAfter(timeout), &frame);
  if (s == IPC_ERROR_TIMEOUT) return Fail("no reply from " + target_text + " in time");
  if (KV_FAILED(s)) return Fail(StatusText(s));
  kvipc::ErrorReply error;
  if (frame.target == kvipc::kDaemonTarget &&
      kvipc::DecodeErrorReply(frame.payload, frame.payload_len, &error))
    return Fail(target_text + ": " + StatusText(error.status));
  // The lock service takes requests, not text: show what it answered.
  kvipc::LockReply lock_reply;
  if (frame.target == kvipc::kLockServiceTarget &&
      kvipc::DecodeLockReply(frame.payload, frame.payload_len, &lock_reply) &&
      KV_FAILED(lock_reply.status))
    return Fail(target_text +
                " (the lock service; use ipcctl lock or locks): " + StatusText(lock_reply.status));
  if (hex) {
    for (uint32_t k = 0; k < frame.payload_len; ++k)
      printf("%s%02x", k ? " " : "", frame.payload[k]);
    printf("\n");
  } else {
    const char* text = reinterpret_cast<const char*>(frame.payload);
    printf("%.*s\n", int(strnlen(text, frame.payload_len)), text);
  }
  return 0;
}

int Lock(int argc, char** argv) {
  bool wait = true;
  double timeout = -1;
  int i = 0;
  for (; i < argc && strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; ++i) {
    std::string opt = argv[i];
    if (opt == "--nowait") {
      wait = false;
    } else if (opt == "--timeout" && i + 1 < argc) {
      if (!ParseSeconds(argv[++i], &timeout)) return Usage("--timeout takes a number of seconds");
    } else {
      return Usage("lock: unknown option " + opt);
    }
  }
  if (i >= argc) return Usage("lock needs a NAME");
  std::string name = argv[i++];
  if (i >= argc || std::string(argv[i]) != "--") return Usage("lock: put -- before the COMMAND");
  ++i;
  if (i >= argc) return Usage("lock needs a COMMAND after --");
  if (!kvipc::IsValidLockName(name))
    return Fail("'" + name + "': " + StatusText(LOCK_ERROR_BAD_NAME));

  std::unique_ptr<kvipc::LockSession> session;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::ConnectOptions{}, &session, &why)))
    return Fail(why);
  kvStatus s =
      session->Acquire(name, wait, timeout >= 0 ? DeadlineAfter(timeout) : kvipc::kNoDeadline);
  if (s == LOCK_ERROR_BUSY) return Fail("lock '" + name + "' is held by another owner");
  if (s == IPC_ERROR_TIMEOUT)
    return Fail("lock '" + name + "' is still held by another owner; gave up waiting");
  if (KV_FAILED(s)) return Fail("lock '" + name + "': " + StatusText(s));
  int status = kvipc::RunCommand(argv + i, &why);
  if (status < 0) {
    fprintf(stderr, "ipcctl: %s\n", why.c_str());
    status = 127;
  }
  s = session->Release(name);
  if (KV_FAILED(s))
    fprintf(stderr, "ipcctl: releasing '%s': %s\n", name.c_str(), StatusText(s).c_str());
  return status;
}

std::string PartyText(const kvipc::LockParty& p) {
  return "client " + std::to_string(p.client_id) + " (pid " + std::to_string(p.process_id) +
         ", thread " + std::to_string(p.thread_id) + ")";
}

int Locks() {
  kvipc::ConnectOptions options;
  options.auto_start = false;  // a new daemon would hold no locks
  std::unique_ptr<kvipc::LockSession> session;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(options, &session, &why))) return Fail(why);
  std::vector<kvipc::LockInfo> locks;
  kvStatus s = session->List(&locks);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  printf("%-24s %-40s %-10s %s\n", "NAME", "HOLDER", "HELD", "WAITERS");
  for (const auto& l : locks) {
    std::string waiters;
    for (const auto& w : l.waiters)
      waiters += (waiters.empty() ? "" : ", ") + PartyText(w) + " " + Seconds(w.for_ms);
    if (l.waiters_cut) waiters += ", and more";
    printf("%-24s %-40s %-10s %s\n", l.name.c_str(), l.held ? PartyText(l.holder).c_str() : "-",
           l.held ? Seconds(l.holder.for_ms).c_str() : "-",
           waiters.empty() ? "-" : waiters.c_str());
  }
  return 0;
}

int Status() {
  std::unique_ptr<Connection> conn;
  if (int rc = OpenRunning(&conn)) return rc;
  FrameView frame;
  kvipc::DaemonStatus status;
  kvStatus s = Control(conn.get(), kvipc::kOpStatus, &frame);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  if (!kvipc::DecodeStatusReply(frame.payload, frame.payload_len, &status))
    return Fail(StatusText(IPC_ERROR_PROTOCOL));
  printf("daemon:  running, pid %u\n", status.pid);
  printf("socket:  %s\n", status.socket.c_str());
  printf("uptime:  %s\n", Seconds(status.uptime_ms).c_str());
  printf("clients: %u (this query included)\n", status.clients);
  printf("modules: %zu\n", status.modules.size());
  for (const auto& m : status.modules) {
    std::string targets;
    for (const kvID& t : m.targets) targets += " " + IDText(t);
    printf("  %s:%s\n", m.name.c_str(), targets.c_str());
  }
  return 0;
}

int Stop() {
  std::unique_ptr<Connection> conn;
  if (int rc = OpenRunning(&conn)) return rc;
  FrameView frame;
  kvStatus s = Control(conn.get(), kvipc::kOpStop, &frame);
  if (KV_FAILED(s)) return Fail(StatusText(s));
  uint32_t pid = conn->daemon_pid();
  // The daemon closes every connection as it stops: wait for ours to end.
  do {
    s = conn->Receive(kvipc::DeadlineIn(std::chrono::seconds(30)), &frame);
  } while (KV_SUCCEEDED(s));
  if (s == IPC_ERROR_TIMEOUT)
    return Fail("the daemon (pid " + std::to_string(pid) + ") did not stop");
  printf("stopped ipc-daemon (pid %u)\n", pid);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  std::string cmd = argv[1];
  if (cmd == "send") return Send(argc - 2, argv + 2);
  if (cmd == "lock") return Lock(argc - 2, argv + 2);
  if (argc > 2) return Usage(cmd + " takes no arguments");
  if (cmd == "locks") return Locks();
  if (cmd == "status") return Status();
  if (cmd == "stop") return Stop();
  if (cmd == "--help" || cmd == "-h" || cmd == "help") {
    fputs(kUsage, stdout);
    return 0;
  }
  return Usage("unknown command '" + cmd + "'");
}
