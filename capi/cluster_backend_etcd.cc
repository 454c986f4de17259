// A kvipc_session of a lock cluster: one ClusterSession (one lease) at a time. A
// lease lost with locks held answers CLUSTER_ERROR_LEASE_LOST for them until each
// is unlocked; once none is left, the next acquire takes a new lease, as a daemon
// session connects again.

#include <atomic>
#include <cstdlib>

#include "cluster_session.h"
#include "raised_flag.h"
#include "session_backend.h"
#include "thread_annotations.h"
#include "why.h"

namespace kvcapi {
namespace {

using kvcluster::ClusterConfig;
using kvcluster::ClusterSession;

// How long a listing may take before it fails with etcd's timeout.
constexpr std::chrono::seconds kListBound{10};

kvipc::LockParty Party(const kvcluster::ClusterParty& p) {
  return kvipc::LockParty{uint32_t(uint64_t(p.lease)), p.process_id, p.thread_id, p.for_ms,
                          p.shared};
}

class ClusterBackend final : public SessionBackend {
 public:
  ClusterBackend(const ClusterConfig& config, std::unique_ptr<kvipc::RaisedFlag> lost)
      : config_(config), lost_(std::move(lost)) {}
  ~ClusterBackend() override {
    session_.reset();  // revokes the lease, so its locks are free at once
  }

  // A new lease, granted by the deadline; the watch handle is raised from when it
  // is lost.
  kvStatus Renew(std::string* why, kvipc::Deadline deadline = kvipc::kNoDeadline) {
    std::unique_ptr<ClusterSession> session;
    kvStatus s = ClusterSession::Open(config_, &session, why, deadline);
    if (KV_FAILED(s)) return s;
    lost_->Lower();
    kvipc::RaisedFlag* lost = lost_.get();
    session->OnLost([lost](kvStatus, const std::string&) { lost->Raise(); });
    std::unique_ptr<ClusterSession> gone;
    kvipc::MutexLock g(mu_);
    if (interrupted_) return IPC_ERROR_DISCONNECTED;
    gone = std::move(session_);
    session_ = std::move(session);
    return KV_OK;
  }

  kvStatus Acquire(std::string_view name, bool wait, kvipc::Deadline deadline,
                   bool shared) override {
    if (interrupted_) return IPC_ERROR_DISCONNECTED;
    if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
    if (session_->lost() && session_->held_count() == 0) {
      kvStatus s = Renew(nullptr, kvcluster::OpenBound(config_, wait, deadline));
      if (KV_FAILED(s)) return s;
    }
    kvStatus s = session_->Acquire(name, wait, deadline, nullptr, nullptr, shared);
    return interrupted_ ? IPC_ERROR_DISCONNECTED : s;
  }
  kvStatus Release(std::string_view name) override {
    if (interrupted_) return IPC_ERROR_DISCONNECTED;
    return session_->Release(name);
  }
  kvStatus Token(std::string_view name, kvipc::LockGrant* out) const override {
    int64_t revision = 0;
    kvStatus s = session_->Token(name, &revision);
    if (KV_FAILED(s)) return s;
    *out = kvipc::LockGrant{uint64_t(revision), 0};
    return KV_OK;
  }
  kvStatus List(std::vector<kvipc::LockInfo>* out) override {
    if (interrupted_) return IPC_ERROR_DISCONNECTED;
    std::vector<kvcluster::ClusterLock> locks;
    kvStatus s = kvcluster::ListClusterLocks(config_, kvipc::DeadlineIn(kListBound), &locks);
    if (KV_FAILED(s)) return s;
    out->clear();
    for (const kvcluster::ClusterLock& lock : locks) {
      if (lock.line.empty()) continue;
      kvipc::LockInfo info{};
      info.name = lock.name;
      info.held = lock.held;
      if (lock.held) {
        info.holder = Party(lock.line[0]);
        info.token = uint64_t(lock.line[0].token);
      }
      for (size_t i = 1; i < lock.holders; ++i) info.more_holders.push_back(Party(lock.line[i]));
      for (size_t i = lock.holders; i < lock.line.size(); ++i)
        info.waiters.push_back(Party(lock.line[i]));
      out->push_back(std::move(info));
    }
    return KV_OK;
  }
  kvStatus Service() override {
    if (interrupted_) return IPC_ERROR_DISCONNECTED;
    // By the clock, not only by the session's thread, which a pause stops too.
    return !session_->LeaseAlive() && session_->held_count() > 0 ? CLUSTER_ERROR_LEASE_LOST : KV_OK;
  }
  intptr_t watch_handle() const override { return lost_->handle(); }
  std::vector<std::string> Lost() const override {
    if (interrupted_ || !session_->lost()) return {};
    return session_->HeldNames();
  }
  void Interrupt() override {
    kvipc::MutexLock g(mu_);
    interrupted_ = true;
    session_->Stop();
    session_->Revoke();
  }

 private:
  const ClusterConfig config_;
  // Raised by the session's thread when it finds the lease lost; made before the
  // session and gone after it, so that the session's thread never outlives it.
  const std::unique_ptr<kvipc::RaisedFlag> lost_;
  // Interrupt (any thread) against Renew's swap of session_; the session's own
  // thread, the only one that swaps it, reads session_ without the mutex.
  kvipc::Mutex mu_;
  std::atomic<bool> interrupted_{false};
  std::unique_ptr<ClusterSession> session_;
};

}  // namespace

kvStatus OpenClusterBackend(const char* members, uint32_t ttl_seconds,
                            std::unique_ptr<SessionBackend>* out, std::string* why) {
  if (ttl_seconds > uint32_t(kvcluster::kMaxTtl.count())) {
    kvipc::SetWhy(why, "a lease's TTL is 1 to " + std::to_string(kvcluster::kMaxTtl.count()) +
                           " seconds, not " + std::to_string(ttl_seconds));
    return KV_ERROR_INVALID_ARG;
  }
  if (members == nullptr || *members == '\0') members = getenv(kvcluster::kClusterVariable);
  const char* ttl_setting = getenv(kvcluster::kTtlVariable);
  std::string ttl = ttl_seconds != 0 ? std::to_string(ttl_seconds) : ttl_setting ? ttl_setting : "";
  ClusterConfig config;
  kvStatus s = kvcluster::ClusterConfigFrom(members, ttl.c_str(), &config, why);
  if (KV_FAILED(s)) return s;
  std::unique_ptr<kvipc::RaisedFlag> lost;
  s = kvipc::RaisedFlag::Make(&lost, why);
  if (KV_FAILED(s)) return s;
  auto backend = std::make_unique<ClusterBackend>(config, std::move(lost));
  s = backend->Renew(why);
  if (KV_FAILED(s)) return s;
  *out = std::move(backend);
  return KV_OK;
}

}  // namespace kvcapi
