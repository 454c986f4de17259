// ipcctl lock: as flock(1) has it, for the layer's named locks.

#include <string>
#include <vector>

#include "display_text.h"
#include "ipcctl.h"
#include "ipcctl_cluster.h"
#include "ipcctl_lock_options.h"
#include "lock_client.h"
#include "run_command.h"

namespace ipcctl {
namespace {

// Who holds `name` now, as a user reads it: "pid 1234 (thread 1240) for 3.2 s",
// and for a shared lock "shared by pid 1234 (thread 1240) for 3.2 s and 2 more".
std::string HolderText(kvipc::LockSession& session, const std::string& name) {
  std::vector<kvipc::LockInfo> locks;
  if (KV_SUCCEEDED(session.List(&locks)))
    for (const auto& l : locks)
      if (l.name == name && l.held)
        return std::string(l.holder.shared ? "shared by " : "") + "pid " +
               std::to_string(l.holder.process_id) + " (thread " +
               std::to_string(l.holder.thread_id) + ") for " + Seconds(l.holder.for_ms) +
               (l.more_holders.empty() ? ""
                                       : " and " + std::to_string(l.more_holders.size()) + " more");
  return "another owner";
}

// The lock could not be had: quiet, as flock is, unless asked.
int Conflict(const LockOptions& o, const std::string& line) {
  if (o.verbose) Fail(line);
  return o.conflict_status;
}

}  // namespace

int Lock(int argc, char** argv) {
  LockOptions o;
  if (int done = ParseLockOptions(argc, argv, &o); done >= 0) return done;
  const std::string shown = kvipc::EscapeForDisplay(o.name);
  if (!kvipc::IsValidLockName(o.name))
    return UsageError("lock: '" + shown + "': " + StatusText(LOCK_ERROR_BAD_NAME));
  if (ClusterRouted()) return ClusterLock(o);
  std::unique_ptr<kvipc::LockSession> session;
  std::string why;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::ConnectOptions{}, &session, &why))) {
    Fail(why);
    return kNoDaemon;
  }
  // A command of an outer `ipcctl lock` (or anything given its connection) acts
  // for that hold, which lasts until the command is done: the daemon then finds a
  // wait here that closes a cycle of waits through it. Without that, the lock is
  // had all the same.
  if (intptr_t outer = kvipc::InheritedLockConnection(); outer >= 0) {
    kvStatus acting = session->ActFor(outer);
    if (KV_FAILED(acting) && o.verbose)
      Fail("lock '" + shown + "': not acting for the hold of " + kvipc::kLockConnectionEnv + "=" +
           std::to_string(outer) + ": " + StatusText(acting));
  }
  kvStatus s = session->Acquire(o.name, o.wait,
                                o.timeout >= 0 ? DeadlineAfter(o.timeout) : kvipc::kNoDeadline,
                                o.shared ? kvipc::LockMode::kShared : kvipc::LockMode::kExclusive);
  if (s == LOCK_ERROR_BUSY)
    return Conflict(o, "lock '" + shown + "' is held by " + HolderText(*session, o.name));
  if (s == LOCK_ERROR_DEADLOCK)
    return Conflict(o, "lock '" + shown + "' not waited for: " + session->deadlock());
  if (s == IPC_ERROR_TIMEOUT && session->connection().alive())
    return Conflict(o, "gave up waiting for lock '" + shown + "' after " +
                           Seconds(uint64_t(o.timeout * 1000)) + ": it is held by " +
                           HolderText(*session, o.name));
  if (KV_FAILED(s)) {
    Fail("lock '" + shown + "': " + StatusText(s));
    return session->connection().alive() ? kFailed : kNoDaemon;
  }
  kvipc::RunOptions run;
  run.env = {{"KVIPC_LOCK", o.name}};
  if (int exit = AfterGrant(o, s, &run); exit >= 0) {
    s = session->Release(o.name);
    if (KV_FAILED(s)) Fail("releasing '" + shown + "': " + StatusText(s));
    return exit;
  }
  kvipc::LockGrant grant;
  if (KV_SUCCEEDED(session->Token(o.name, &grant))) {
    run.env.emplace_back("KVIPC_LOCK_TOKEN", std::to_string(grant.token));
    run.env.emplace_back("KVIPC_LOCK_GENERATION", std::to_string(grant.generation));
  }
  run.shell = o.shell;
  bool outlived = false;
  if (o.inherit) {
    run.inherit = session->connection().native_handle();
    run.inherit_env = kvipc::kLockConnectionEnv;
    run.outlived = &outlived;
  }
  // The connection has nothing to say while the lock is held: once it has, or
  // has ended, the session sees to it. When the daemon went away, it connects
  // again and reclaims the lock; only a lock it could not keep is lost.
  bool lost = false;
  const uint32_t first_daemon = session->connection().daemon_pid();
  run.watch = [&] { return lost ? intptr_t(-1) : session->connection().native_handle(); };
  run.on_watch = [&] {
    kvStatus serviced = session->Service();
    if (KV_SUCCEEDED(serviced)) return false;
    lost = true;
    Fail("lock '" + shown + "': " + StatusText(serviced) +
         (o.term_on_lost ? "; ending the command" : "; the command runs on without it"));
    return o.term_on_lost;
  };
  int status = kFailed;
  if (KV_FAILED(kvipc::RunCommand(o.command, run, &status, &why))) Fail(why);
  if (lost) return kLockLost;
  // Processes the command left running hold the connection, and with it the lock,
  // as flock's command's do: the daemon frees it when the last of them ends. Not
  // after a daemon restart: the lock is then the new connection's, theirs is dead.
  if (outlived && session->connection().daemon_pid() != first_daemon)
    Fail("lock '" + shown + "': given back, though the command left processes running: " +
         "they inherited the connection the daemon's restart ended");
  else if (outlived) {
    if (o.verbose) Fail("lock '" + shown + "' stays with what the command left running");
    return status;
  }
  // A release that fails leaves unknown whether the lock lasted to the command's
  // end: the daemon may have gone in its last moments. Take it as lost.
  s = session->Release(o.name);
  if (KV_FAILED(s)) {
    Fail("releasing '" + shown + "': " + StatusText(s));
    return kLockLost;
  }
  return status;
}

}  // namespace ipcctl
