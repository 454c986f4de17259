// ipcctl lock: as flock(1) has it, for the layer's named locks.

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display_text.h"
#include "ipcctl.h"
#include "ipcctl_cluster.h"
#include "lock_client.h"
#include "run_command.h"

namespace ipcctl {
namespace {

// Who holds `name` now, as a user reads it: "pid 1234 (thread 1240) for 3.2 s".
std::string HolderText(kvipc::LockSession& session, const std::string& name) {
  std::vector<kvipc::LockInfo> locks;
  if (KV_SUCCEEDED(session.List(&locks)))
    for (const auto& l : locks)
      if (l.name == name && l.held)
        return "pid " + std::to_string(l.holder.process_id) + " (thread " +
               std::to_string(l.holder.thread_id) + ") for " + Seconds(l.holder.for_ms);
  return "another owner";
}

bool ParseCode(const char* text, int* out) {
  char* end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 255) return false;
  *out = int(v);
  return true;
}

}  // namespace

int Lock(int argc, char** argv) {
  bool nonblock = false;
  double timeout = -1;
  int conflict = kFailed;
  int i = 0;
  // Options come before the name, as flock(1) takes them.
  for (; i < argc && argv[i][0] == '-' && strcmp(argv[i], "--") != 0; ++i) {
    if (ClusterOption(argc, argv, &i)) continue;
    std::string opt = argv[i];
    std::string value;
    bool has_value = false;
    if (size_t eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = opt.substr(eq + 1);
      opt = opt.substr(0, eq);
      has_value = true;
    }
    auto take = [&](std::string* out) {
      if (has_value) {
        *out = value;
        return true;
      }
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (opt == "-n" || opt == "--nonblock" || opt == "--nowait") {
      nonblock = true;
    } else if (opt == "-w" || opt == "--timeout") {
      std::string text;
      if (!take(&text) || !ParseSeconds(text.c_str(), &timeout))
        return UsageError(opt + " takes a number of seconds");
    } else if (opt == "-E" || opt == "--conflict-exit-code") {
      std::string text;
      if (!take(&text) || !ParseCode(text.c_str(), &conflict))
        return UsageError(opt + " takes an exit status from 0 to 255");
    } else {
      return UsageError("lock: unknown option " + opt);
    }
  }
  if (nonblock && timeout >= 0)
    return UsageError("lock: --nonblock and --timeout exclude each other");
  if (i < argc && strcmp(argv[i], "--") == 0) ++i;  // before the name, as flock allows
  if (i >= argc) return UsageError("lock needs a NAME and a COMMAND");
  std::string name = argv[i++];
  if (i < argc && strcmp(argv[i], "--") == 0) ++i;
  if (i >= argc) return UsageError("lock needs a COMMAND to run holding '" + name + "'");
  if (!kvipc::IsValidLockName(name))
    return Fail("'" + kvipc::EscapeForDisplay(name) + "': " + StatusText(LOCK_ERROR_BAD_NAME));

  if (ClusterRouted()) return ClusterLock(name, nonblock, timeout, conflict, argv + i);
  std::unique_ptr<kvipc::LockSession> session;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::ConnectOptions{}, &session, &why)))
    return Fail(why);
  const std::string shown = kvipc::EscapeForDisplay(name);
  kvStatus s =
      session->Acquire(name, !nonblock, timeout >= 0 ? DeadlineAfter(timeout) : kvipc::kNoDeadline);
  if (s == LOCK_ERROR_BUSY) {
    Fail("lock '" + shown + "' is held by " + HolderText(*session, name));
    return conflict;
  }
  if (s == IPC_ERROR_TIMEOUT && session->connection().alive()) {
    Fail("gave up waiting for lock '" + shown + "' after " + Seconds(uint64_t(timeout * 1000)) +
         ": it is held by " + HolderText(*session, name));
    return conflict;
  }
  if (KV_FAILED(s)) return Fail("lock '" + shown + "': " + StatusText(s));
  int status = 127;  // as a shell says of a command it cannot run
  if (KV_FAILED(kvipc::RunCommand(argv + i, {{"KVIPC_LOCK", name}}, &status, &why))) Fail(why);
  s = session->Release(name);
  if (KV_FAILED(s)) Fail("releasing '" + shown + "': " + StatusText(s));
  return status;
}

}  // namespace ipcctl
