#include <memory>

#include "cluster_session.h"
#include "lock_protocol.h"
#include "thread_cluster_lock.h"
#include "thread_exit.h"

namespace kvcluster {
namespace {

struct ThreadSession {
  std::unique_ptr<ClusterSession> session;
};

// A plain pointer needs no thread_local destructor; the session goes when its
// thread ends (base/thread_exit.h says why).
thread_local ThreadSession* tSession = nullptr;

ThreadSession* Current() {
  if (tSession == nullptr) {
    tSession = new ThreadSession;
    kvipc::AtThreadExit(
        [](void* p) {
          delete static_cast<ThreadSession*>(p);
          if (tSession == p) tSession = nullptr;  // a later call while the thread ends starts anew
        },
        tSession);
  }
  return tSession;
}

}  // namespace

kvStatus ThreadClusterAcquire(std::string_view name, bool wait) {
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  ThreadSession* t = Current();
  if (t->session && t->session->lost() && t->session->held_count() == 0) t->session.reset();
  if (!t->session) {
    ClusterConfig config;
    kvStatus s = ClusterConfigFromEnvironment(&config, nullptr);
    if (KV_FAILED(s)) return s;
    s = ClusterSession::Open(config, &t->session, nullptr);
    if (KV_FAILED(s)) return s;
  }
  return t->session->Acquire(name, wait);
}

kvStatus ThreadClusterRelease(std::string_view name) {
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  ThreadSession* t = Current();
  if (!t->session) return LOCK_ERROR_NOT_OWNER;
  return t->session->Release(name);
}

}  // namespace kvcluster
