#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cluster_session.h"
#include "lock_protocol.h"
#include "thread_cluster_lock.h"
#include "thread_exit.h"

namespace kvcluster {
namespace {

struct ThreadSession {
  std::unique_ptr<ClusterSession> session;  // changed by its thread, under the registry's lock
  bool closed = false;                      // given up by ShutdownThreadClusterSessions
};

// Every live thread's session, so that ShutdownThreadClusterSessions reaches them.
struct Registry {
  std::mutex mu;
  std::set<ThreadSession*> threads;
};
Registry& Sessions() {
  static Registry* r = new Registry;  // never destroyed: threads may end after exit starts
  return *r;
}

// Closes the sessions of threads that ended, on a thread of its own. A thread's
// end may not close its own: closing joins the session's thread and asks etcd to
// revoke the lease, and on Windows the exit slots run while the system holds the
// lock that every thread's start and end takes, so the join would never return.
class Closer {
 public:
  // Any thread, thread-exit slots included: takes a lock and wakes a thread.
  void Close(std::unique_ptr<ClusterSession> session) {
    std::lock_guard<std::mutex> g(mu_);
    queue_.push_back(std::move(session));
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();  // lives as long as the process
    }
    cv_.notify_all();
  }
  // Returns once every session given so far is closed, each within its revoke's
  // deadline: after it, no session of an ended thread still runs, and the process
  // may exit. Any thread but the closing one, thread-exit slots excepted.
  void Drain() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return queue_.empty() && !closing_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> g(mu_);
    while (true) {
      cv_.wait(g, [&] { return !queue_.empty(); });
      std::unique_ptr<ClusterSession> session = std::move(queue_.front());
      queue_.pop_front();
      closing_ = true;
      g.unlock();
      session.reset();  // bounded: the revoke has a deadline of its own
      g.lock();
      closing_ = false;
      cv_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;  // a session given, or one closed
  std::deque<std::unique_ptr<ClusterSession>> queue_;
  bool closing_ = false;
  bool started_ = false;
};
Closer& Closing() {
  static Closer* c = new Closer;  // never destroyed, as the registry
  return *c;
}

// A plain pointer needs no thread_local destructor; the session goes when its
// thread ends (base/thread_exit.h says why).
thread_local ThreadSession* tSession = nullptr;

ThreadSession* Current() {
  if (tSession == nullptr) {
    tSession = new ThreadSession;
    {
      std::lock_guard<std::mutex> g(Sessions().mu);
      Sessions().threads.insert(tSession);
    }
    kvipc::AtThreadExit(
        [](void* p) {
          auto* t = static_cast<ThreadSession*>(p);
          std::unique_ptr<ClusterSession> gone;
          {
            std::lock_guard<std::mutex> g(Sessions().mu);
            Sessions().threads.erase(t);
            gone = std::move(t->session);
          }
          delete t;
          if (tSession == p) tSession = nullptr;  // a later call while the thread ends starts anew
          if (gone) Closing().Close(std::move(gone));
        },
        tSession);
  }
  return tSession;
}

// Drops the thread's session when it was given up, or lost with nothing held.
void DropIfDone(ThreadSession* t) {
  std::unique_ptr<ClusterSession> gone;
  std::lock_guard<std::mutex> g(Sessions().mu);
  if (t->session && (t->closed || (t->session->lost() && t->session->held_count() == 0))) {
    gone = std::move(t->session);
    t->closed = false;
  }
}

}  // namespace

kvStatus ThreadClusterAcquire(std::string_view name, bool wait) {
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  ThreadSession* t = Current();
  DropIfDone(t);
  if (!t->session) {
    ClusterConfig config;
    kvStatus s = ClusterConfigFromEnvironment(&config, nullptr);
    if (KV_FAILED(s)) return s;
    std::unique_ptr<ClusterSession> session;
    s = ClusterSession::Open(config, &session, nullptr,
                             OpenBound(config, wait, kvipc::kNoDeadline));
    if (KV_FAILED(s)) return s;
    std::lock_guard<std::mutex> g(Sessions().mu);
    t->session = std::move(session);
  }
  return t->session->Acquire(name, wait);
}

kvStatus ThreadClusterRelease(std::string_view name) {
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  ThreadSession* t = Current();
  if (!t->session) return LOCK_ERROR_NOT_OWNER;
  return t->session->Release(name);
}

void ShutdownThreadClusterSessions() {
  std::unique_ptr<ClusterSession> own;
  {
    std::lock_guard<std::mutex> g(Sessions().mu);
    // Every session stopped before any lock is freed: none is granted on the way.
    for (ThreadSession* t : Sessions().threads) {
      if (!t->session) continue;
      t->closed = true;
      t->session->Stop();
    }
    for (ThreadSession* t : Sessions().threads)
      if (t->session) t->session->Revoke();
    // The calling thread's own session ends here, its renewal thread joined: the
    // thread may be the process's main one, whose end no exit slot sees.
    if (tSession != nullptr && tSession->session) {
      own = std::move(tSession->session);
      tSession->closed = false;
    }
  }
  own.reset();
  // And those of threads that ended before, on the closing thread: once this
  // returns, no session's thread runs, and the process may exit.
  Closing().Drain();
}

}  // namespace kvcluster
