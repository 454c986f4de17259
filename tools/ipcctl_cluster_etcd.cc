// ipcctl lock and locks against an etcd lock cluster.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cluster_events.h"
#include "cluster_session.h"
#include "display_text.h"
#include "ipcctl.h"
#include "ipcctl_cluster.h"
#include "process_ids.h"
#include "raised_flag.h"
#include "run_command.h"

namespace ipcctl {
namespace {

using Listed = kvcluster::ClusterLock;
using kvcluster::ClusterParty;

constexpr std::chrono::seconds kListBound{10};

// The configuration, or a usage error's text in *why.
bool Config(kvcluster::ClusterConfig* config, std::string* why) {
  // The option's URLS win. Otherwise the variable's value goes on as getenv gives it, which is
  // null when it is unset.
  const char* members =
      gClusterMembers.empty() ? getenv(kvcluster::kClusterVariable) : gClusterMembers.c_str();
  return KV_SUCCEEDED(
      kvcluster::ClusterConfigFrom(members, getenv(kvcluster::kTtlVariable), config, why));
}

std::string Failure(kvStatus s, const std::string& why) {
  return StatusText(s) + (why.empty() ? "" : ": " + why);
}

// Who holds `name`, as a user reads it: "pid 1234 (thread 1240) on host for 3.2 s".
std::string HolderText(const kvcluster::ClusterConfig& config, const std::string& name) {
  std::vector<Listed> locks;
  if (KV_SUCCEEDED(kvcluster::ListClusterLocks(config, kvipc::DeadlineIn(kListBound), &locks)))
    for (const auto& l : locks)
      if (l.name == name && l.held)
        return l.line[0].foreign
                   ? "a lock of etcd's own (lease " + std::to_string(l.line[0].lease) + ")"
                   : "pid " + std::to_string(l.line[0].process_id) + " (thread " +
                         std::to_string(l.line[0].thread_id) + ") on " +
                         kvipc::EscapeForDisplay(l.line[0].host) + " for " +
                         Seconds(l.line[0].for_ms);
  return "another owner";
}

// The watch as record and monitor take events.
class ClusterSource final : public LockSource {
 public:
  explicit ClusterSource(std::unique_ptr<kvcluster::ClusterEventWatch> watch)
      : watch_(std::move(watch)) {}
  kvStatus Next(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out) override {
    return watch_->Next(deadline, out);
  }
  kvStatus Sync(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out) override {
    return watch_->Sync(deadline, out);
  }
  uint32_t daemon_pid() const override { return 0; }
  bool cluster() const override { return true; }
  std::string what() const override { return "the lock cluster"; }

 private:
  std::unique_ptr<kvcluster::ClusterEventWatch> watch_;
};

}  // namespace

int ClusterEvents(std::unique_ptr<LockSource>* out) {
  kvcluster::ClusterConfig config;
  std::string why;
  if (!Config(&config, &why)) return UsageError(why);
  // A session on this machine is a command's when the command is its process or
  // an ancestor of it: read while the session's key stands, so while it runs.
  static const std::string here = kvipc::HostName();
  auto ancestors = [](const ClusterParty& p) {
    return p.host == here ? kvipc::ProcessAncestors(p.process_id) : std::vector<uint32_t>{};
  };
  std::unique_ptr<kvcluster::ClusterEventWatch> watch;
  kvStatus s = kvcluster::ClusterEventWatch::Start(config, ancestors, kvipc::DeadlineIn(kListBound),
                                                   &watch, &why);
  if (KV_FAILED(s)) return Fail("the lock cluster: " + Failure(s, why));
  *out = std::make_unique<ClusterSource>(std::move(watch));
  return 0;
}

int ClusterLock(const LockOptions& o) {
  kvcluster::ClusterConfig config;
  std::string why;
  if (!Config(&config, &why)) return UsageError(why);
  // The loss is heard on the session's own thread; this flag tells the wait for
  // the command, which ends it then with --on-lost=term. Made before the session,
  // so that it outlives the session's thread.
  std::unique_ptr<kvipc::RaisedFlag> told;
  if (KV_FAILED(kvipc::RaisedFlag::Make(&told, &why)))
    return Fail("cannot watch for a lost lock: " + why);
  // What the loss callback uses is made before the session too: the session's
  // thread may call it until the session is gone.
  const std::string shown = kvipc::EscapeForDisplay(o.name);
  std::atomic<bool> lost{false};
  // A try answers within one attempt bound, its acquire as well as its lease.
  const kvipc::Deadline deadline = kvcluster::OpenBound(
      config, o.wait, o.timeout >= 0 ? DeadlineAfter(o.timeout) : kvipc::kNoDeadline);
  std::unique_ptr<kvcluster::ClusterSession> session;
  kvStatus s = kvcluster::ClusterSession::Open(config, &session, &why, deadline);
  if (KV_FAILED(s)) {
    Fail("the lock cluster: " + Failure(s, why));
    return kNoDaemon;
  }
  // etcd raises a TTL below its least (one and a half elections) without a word:
  // the lock then outlives a dead holder longer than asked, which the user hears.
  if (session->ttl() != config.ttl)
    Fail("note: the lock cluster granted a lease of " + std::to_string(session->ttl().count()) +
         " s, not the " + std::to_string(config.ttl.count()) + " s asked for");
  session->OnLost([&](kvStatus status, const std::string& reason) {
    lost = true;
    Fail("lock '" + shown + "' lost: " + Failure(status, reason));
    told->Raise();
  });
  int64_t token = 0;
  s = session->Acquire(o.name, o.wait, deadline, &token, &why, o.shared);
  if (s == LOCK_ERROR_BUSY) {
    if (o.verbose) Fail("lock '" + shown + "' is held by " + HolderText(config, o.name));
    return o.conflict_status;
  }
  if (s == IPC_ERROR_TIMEOUT && !lost) {
    if (o.verbose)
      Fail("gave up waiting for lock '" + shown + "' after " + Seconds(uint64_t(o.timeout * 1000)) +
           ": it is held by " + HolderText(config, o.name));
    return o.conflict_status;
  }
  if (KV_FAILED(s)) {
    if (!lost) Fail("lock '" + shown + "': " + Failure(s, why));
    return kNoDaemon;
  }
  kvipc::RunOptions run;
  run.env = {{"KVIPC_LOCK", o.name}, {"KVIPC_LOCK_TOKEN", std::to_string(token)}};
  if (int exit = AfterGrant(o, s, &run); exit >= 0) {
    s = session->Release(o.name, &why);
    if (KV_FAILED(s)) Fail("releasing '" + shown + "': " + Failure(s, why));
    return exit;
  }
  if (!gClusterMembers.empty()) run.env.push_back({kvcluster::kClusterVariable, gClusterMembers});
  run.shell = o.shell;
  run.watch_flag = told.get();
  run.on_watch = [&] {
    told->Lower();
    return o.term_on_lost;
  };
  int status = kFailed;
  if (KV_FAILED(kvipc::RunCommand(o.command, run, &status, &why))) Fail(why);
  why.clear();
  s = session->Release(o.name, &why);
  if (lost) return kLockLost;  // said at the moment it happened
  if (KV_FAILED(s)) Fail("releasing '" + shown + "': " + Failure(s, why));
  return status;
}

int ClusterLocks(std::vector<ListedParty>* out) {
  kvcluster::ClusterConfig config;
  std::string why;
  if (!Config(&config, &why)) return UsageError(why);
  std::vector<Listed> locks;
  kvStatus s = kvcluster::ListClusterLocks(config, kvipc::DeadlineIn(kListBound), &locks, &why);
  if (KV_FAILED(s)) return Fail("the lock cluster: " + Failure(s, why));
  for (const auto& l : locks) {
    for (size_t k = 0; k < l.line.size(); ++k) {
      const ClusterParty& p = l.line[k];
      ListedParty r;
      r.name = l.name;
      r.waiting = k >= l.holders;
      r.shared = p.shared;
      // etcd's own lock writes no value: who holds it is not known beyond its lease.
      if (!p.foreign) r.host = p.host;
      r.process_id = p.process_id;
      r.thread_id = p.thread_id;
      r.lease = p.lease;
      r.for_ms = p.for_ms;
      if (r.waiting && l.held) r.blocker = l.line[0].process_id;
      if (!r.waiting) r.token = uint64_t(p.token);
      out->push_back(std::move(r));
    }
  }
  return 0;
}

}  // namespace ipcctl
