// The event-queue service: one queue per thread that asks for one.

#include <condition_variable>
#include <deque>
#include <unordered_map>
#include <utility>

#include "component.h"
#include "orrimax_services.h"
#include "thread_annotations.h"
#include "thread_exit.h"

namespace orrimax {
namespace {

class Queue final : public Component<EventQueue> {
 public:
  explicit Queue(DVThread* owner) : owner_(owner) {}

  kvStatus PostEvent(kvEventFunc fn, void* closure) override {
    if (fn == nullptr) return KV_ERROR_INVALID_ARG;
    kvipc::MutexLock g(mu_);
    if (closed_) return KV_ERROR_NOT_AVAILABLE;
    events_.emplace_back(fn, closure);
    cv_.notify_all();
    return KV_OK;
  }

  kvStatus ProcessPendingEvents(uint32_t* processed) override {
    if (DV_GetCurrentThread() != owner_) return KV_ERROR_WRONG_THREAD;
    uint32_t n = RunPending();
    if (processed != nullptr) *processed = n;
    return KV_OK;
  }

  kvStatus IsOnCurrentThread(bool* result) override {
    if (result == nullptr) return KV_ERROR_INVALID_ARG;
    *result = DV_GetCurrentThread() == owner_;
    return KV_OK;
  }

  kvStatus GetPendingEventCount(uint32_t* count) override {
    if (count == nullptr) return KV_ERROR_INVALID_ARG;
    kvipc::MutexLock g(mu_);
    *count = uint32_t(events_.size());
    return KV_OK;
  }

  // Until an event is pending, the queue is closed (the runtime stopping wakes its
  // waiters at once) or the interval passes. Returns whether an event is pending.
  bool Wait(DVInterval timeout) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    kvipc::MutexLock g(mu_);
    while (events_.empty() && !closed_)
      if (cv_.wait_until(mu_, until) == std::cv_status::timeout) break;
    return !events_.empty();
  }

  // Later posts fail. The owner thread giving its queue up (also while it ends)
  // runs what is pending first, until nothing is: every post that succeeded runs,
  // also one made by another thread or by an event while the queue closes. The
  // runtime stopping leaves what is pending for the owner to process.
  void Close(bool run_pending) {
    while (true) {
      {
        kvipc::MutexLock g(mu_);
        if (!run_pending || events_.empty()) {
          closed_ = true;
          cv_.notify_all();
          return;
        }
      }
      RunPending();
    }
  }

 private:
  uint32_t RunPending() {
    std::deque<std::pair<kvEventFunc, void*>> run;
    {
      kvipc::MutexLock g(mu_);
      run.swap(events_);
    }
    // Outside the lock: an event may post further events, which wait for the next
    // round.
    for (auto& [fn, closure] : run) fn(closure);
    return uint32_t(run.size());
  }

  DVThread* const owner_;
  kvipc::Mutex mu_;
  std::condition_variable_any cv_;
  std::deque<std::pair<kvEventFunc, void*>> events_ KV_GUARDED_BY(mu_);
  bool closed_ KV_GUARDED_BY(mu_) = false;
};

// The queues of the process's threads. It lives as long as the process, since a
// thread that ends takes its queue out of it, even after the runtime has stopped.
struct QueueTable {
  kvipc::Mutex mu;
  std::unordered_map<DVThread*, Queue*> queues KV_GUARDED_BY(mu);  // one reference each

  Queue* Find(DVThread* thread) {  // with a reference for the caller, or null
    kvipc::MutexLock g(mu);
    auto it = queues.find(thread);
    if (it == queues.end()) return nullptr;
    it->second->AddRef();
    return it->second;
  }
  Queue* Remove(DVThread* thread) {  // hands the table's reference to the caller
    kvipc::MutexLock g(mu);
    auto it = queues.find(thread);
    if (it == queues.end()) return nullptr;
    Queue* q = it->second;
    queues.erase(it);
    return q;
  }
};
QueueTable& Table() {
  static auto* table = new QueueTable;
  return *table;
}

// Gives the calling thread's queue up when the thread ends.
struct ThreadQueueGuard {
  DVThread* thread = nullptr;
  ~ThreadQueueGuard() {
    if (thread == nullptr) return;
    if (Queue* q = Table().Remove(thread)) {
      q->Close(true);
      q->Release();
    }
  }
};
// Set up on the thread's first queue; a plain pointer needs no thread_local
// destructor, and the guard runs through the thread-exit slot. The pointer is
// cleared with it, so that a queue made again while the thread ends gets a guard
// of its own.
thread_local ThreadQueueGuard* tGuard = nullptr;

ThreadQueueGuard& Guard() {
  if (tGuard == nullptr) {
    tGuard = new ThreadQueueGuard;
    kvipc::AtThreadExit(
        [](void* p) {
          if (tGuard == p) tGuard = nullptr;
          delete static_cast<ThreadQueueGuard*>(p);
        },
        tGuard);
  }
  return *tGuard;
}

DVThread* Resolve(DVThread* thread) {
  return thread != nullptr ? thread : DV_GetCurrentThread();
}

class Service final : public Component<EventQueueService> {
 public:
  kvStatus HasThreadEventQueue(DVThread* thread, bool* result) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (result == nullptr) return KV_ERROR_INVALID_ARG;
    Queue* q = Table().Find(Resolve(thread));
    *result = q != nullptr;
    if (q != nullptr) q->Release();
    return KV_OK;
  }

  kvStatus CreateThreadEventQueue() override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    DVThread* self = DV_GetCurrentThread();
    QueueTable& table = Table();
    kvipc::MutexLock g(table.mu);
    if (table.queues.count(self) != 0) return KV_OK;
    table.queues[self] = new Queue(self);
    Guard().thread = self;
    return KV_OK;
  }

  kvStatus DestroyThreadEventQueue() override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    Queue* q = Table().Remove(DV_GetCurrentThread());
    if (q == nullptr) return KV_ERROR_NOT_AVAILABLE;
    q->Close(true);
    q->Release();
    return KV_OK;
  }

  kvStatus PostEventToThread(DVThread* thread, kvEventFunc fn, void* closure) override {
    return WithQueue(thread, [&](Queue* q) { return q->PostEvent(fn, closure); });
  }

  kvStatus ProcessPendingEvents(uint32_t* processed) override {
    return WithQueue(nullptr, [&](Queue* q) { return q->ProcessPendingEvents(processed); });
  }

  kvStatus GetEventQueueCount(uint32_t* count) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (count == nullptr) return KV_ERROR_INVALID_ARG;
    QueueTable& table = Table();
    kvipc::MutexLock g(table.mu);
    *count = uint32_t(table.queues.size());
    return KV_OK;
  }

  kvStatus WaitForEvent(DVInterval timeout, bool* arrived) override {
    if (arrived == nullptr) return KV_ERROR_INVALID_ARG;
    *arrived = false;
    return WithQueue(nullptr, [&](Queue* q) {
      *arrived = q->Wait(timeout);
      return current() ? KV_OK : KV_ERROR_NOT_INITIALIZED;
    });
  }

  kvStatus GetThreadEventQueue(DVThread* thread, kvCOMPtr<EventQueue>* result) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (result == nullptr || *result) return KV_ERROR_INVALID_ARG;
    Queue* q = Table().Find(Resolve(thread));
    if (q == nullptr) return KV_ERROR_NOT_AVAILABLE;
    result->assign_assuming_AddRef(static_cast<EventQueue*>(q));
    return KV_OK;
  }

 private:
  template <class Fn>
  kvStatus WithQueue(DVThread* thread, Fn fn) {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    Queue* q = Table().Find(Resolve(thread));
    if (q == nullptr) return KV_ERROR_NOT_AVAILABLE;
    kvStatus s = fn(q);
    q->Release();
    return s;
  }
};

}  // namespace

kvISupports* CreateEventQueueService() {
  return static_cast<EventQueueService*>(new Service);
}

void ShutdownEventQueues() {
  std::unordered_map<DVThread*, Queue*> queues;
  {
    QueueTable& table = Table();
    kvipc::MutexLock g(table.mu);
    queues.swap(table.queues);
  }
  for (auto& [thread, q] : queues) {
    q->Close(false);
    q->Release();
  }
}

}  // namespace orrimax
