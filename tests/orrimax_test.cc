// Orrimax: lifecycle and lookup errors, counted references, the raw slot order of
// its interfaces, the event queue, and the lock service over a real daemon.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "drovane.h"
#include "ipc_fixture.h"
#include "orrimax_services.h"
#include "process_ids.h"
#include "raw_slot.h"

namespace {

// Starts Orrimax for one test and stops it after, pointing the lock service at
// the daemon built beside the tests.
class Orrimax {
 public:
  // A failed start is recorded with EXPECT, so the test body still runs; the tests then stop at
  // their own check that a service was found.
  Orrimax() {
    std::string daemon = kvtest::Exe("ipc-daemon");
    EXPECT_EQ(KV_OK, KV_InitOrrimax2(nullptr, daemon.c_str(), nullptr));
  }
  // The status is ignored here. Locals declared after this object are destroyed before it, so the
  // service pointers a test looks up later are released while the runtime is still up.
  ~Orrimax() { KV_ShutdownOrrimax(nullptr); }
};

// The order of the steps matters: the first checks need a runtime that is not started, the inner
// block starts it, stops it by hand and starts it again, and each stage expects a different status
// from the same lookup call.
TEST(OrrimaxTest, LookupFailuresHaveTheirOwnStatus) {
  kvStatus rv = KV_OK;
  kvCOMPtr<EventQueueService> before =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr, &rv);
  EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, rv);
  EXPECT_FALSE(before);
  EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, KV_ShutdownOrrimax(nullptr));
  // The address of rv serves just as a non-null third argument. The later calls that pass null
  // there succeed, so that argument alone is what gets this call refused.
  EXPECT_EQ(KV_ERROR_INVALID_ARG,
            KV_InitOrrimax2(nullptr, nullptr, reinterpret_cast<kvISupports*>(&rv)));
  {
    Orrimax runtime;
    kvCOMPtr<EventQueueService> none =
        kvGetServiceByContractID("@" KV_VENDOR_DOMAIN "/nothing;1", nullptr, &rv);
    EXPECT_EQ(KV_ERROR_NO_SUCH_CONTRACT, rv);
    EXPECT_FALSE(none);
    // The contract is known here but its object is not an EventQueueService, so the status must
    // differ from the one for an unknown contract above.
    kvCOMPtr<EventQueueService> wrong =
        kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr, &rv);
    EXPECT_EQ(KV_ERROR_NO_INTERFACE, rv);
    EXPECT_FALSE(wrong);
    kvCOMPtr<EventQueueService> nul = kvGetServiceByContractID(nullptr, nullptr, &rv);
    EXPECT_EQ(KV_ERROR_INVALID_ARG, rv);

    kvCOMPtr<EventQueueService> a =
        kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr, &rv);
    EXPECT_EQ(KV_OK, rv);
    kvCOMPtr<EventQueueService> b =
        kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get()) << "one service per process";
    // Through an explicit service manager too.
    kvIServiceManager* manager = nullptr;
    // Starting a running runtime succeeds and hands out its manager. Starts are not counted: after
    // this second one, the single shutdown below is enough to make the calls fail.
    ASSERT_EQ(KV_OK, KV_InitOrrimax2(&manager, nullptr, nullptr));
    kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, manager, &rv);
    EXPECT_EQ(KV_OK, rv);
    EXPECT_TRUE(lock);
    // The manager came back through a plain pointer, so its reference has to be given back by
    // hand. The lock pointer has a reference of its own and is used again after the stop.
    manager->Release();
    // A reference kept past the stop stays valid, but its calls fail.
    KV_ShutdownOrrimax(nullptr);
    EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, a->CreateThreadEventQueue());
    EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, lock->AcquireLock("x", LockService::kWait));
    kvCOMPtr<EventQueueService> after =
        kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr, &rv);
    EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, rv);
    // Started again, the runtime hands out a new service.
    ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, nullptr, nullptr));
    kvCOMPtr<EventQueueService> again =
        kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr, &rv);
    EXPECT_EQ(KV_OK, rv);
    // The queue call is made on the new service; the old one in a is still held at this point.
    // This second start is stopped by the destructor of runtime.
    EXPECT_EQ(KV_OK, again->CreateThreadEventQueue());
  }
}

// Calls go through slot numbers instead of method names, so moving a virtual method fails here
// even though callers that use the names would still compile.
TEST(OrrimaxTest, RawSlotsOfTheBaseAndTheEventQueueService) {
  Orrimax runtime;
  kvCOMPtr<EventQueueService> service =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(service);
  // A plain pointer without a reference; service keeps the object alive for the whole test.
  void* raw = service.get();
  // Slots 0-2: QueryInterface, AddRef, Release.
  void* as_base = nullptr;
  EXPECT_EQ(KV_OK,
            (kvtest::CallSlot<kvStatus, const kvID&, void**>(raw, 0, kvISupports::kIID, &as_base)));
  // QueryInterface left a reference in as_base, which no smart pointer owns. The second raw
  // Release below drops it.
  EXPECT_EQ(raw, as_base);
  // The counts are compared with each other, not with fixed numbers, since others may hold
  // references too. If AddRef returns 5, the two releases must return 4 and 3.
  uint32_t count = kvtest::CallSlot<uint32_t>(raw, 1);
  EXPECT_EQ(count - 1, kvtest::CallSlot<uint32_t>(raw, 2));
  EXPECT_EQ(count - 2, kvtest::CallSlot<uint32_t>(raw, 2)) << "drops the QueryInterface reference";
  // Slot 4 makes the calling thread's queue; slot 10 hands it out with a reference.
  std::thread([&] {
    EXPECT_EQ(KV_OK, kvtest::CallSlot<kvStatus>(raw, 4));
    // The smart pointer must be empty when its address is passed as the result. Once again has
    // been filled below, a further call with it is refused with KV_ERROR_INVALID_ARG.
    kvCOMPtr<EventQueue> queue;
    EXPECT_EQ(KV_OK, (kvtest::CallSlot<kvStatus, DVThread*, kvCOMPtr<EventQueue>*>(raw, 10, nullptr,
                                                                                   &queue)));
    ASSERT_TRUE(queue);
    bool mine = false;
    EXPECT_EQ(KV_OK, queue->IsOnCurrentThread(&mine));
    EXPECT_TRUE(mine);
    kvCOMPtr<EventQueue> again;
    // The thread's own handle and a null handle must lead to the same queue object.
    EXPECT_EQ(KV_OK, service->GetThreadEventQueue(DV_GetCurrentThread(), &again));
    EXPECT_EQ(queue.get(), again.get());
    EXPECT_EQ(KV_ERROR_INVALID_ARG, service->GetThreadEventQueue(nullptr, &again)) << "not empty";
  }).join();
  // Null now means the test's thread, which never made a queue; the one made above belonged to the
  // thread that has ended.
  kvCOMPtr<EventQueue> none;
  EXPECT_EQ(KV_ERROR_NOT_AVAILABLE, service->GetThreadEventQueue(nullptr, &none));
}

// Appends the string's length before the call as a digit, so an empty string becomes "0", then
// "01", and four runs leave "0123". It takes no lock, so two threads must not run it on one string
// at the same time.
void AppendDigit(void* closure) {
  auto* s = static_cast<std::string*>(closure);
  s->push_back(char('0' + s->size()));
}

// Two threads take turns through three latches: the worker makes its queue and sets ready, this
// thread posts three events and sets posted, and the worker runs them, gives up its queue and sets
// done.
TEST(OrrimaxTest, EventQueueRunsEventsOnItsOwnThreadInOrder) {
  Orrimax runtime;
  kvCOMPtr<EventQueueService> service =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(service);
  std::string ran;
  kvtest::Latch ready, posted, done;
  DVThread* owner = nullptr;
  // This reference is kept until the delete at the end, so the queue object can still be called
  // after the worker has given its queue up.
  kvCOMPtr<EventQueue>* queue_out = new kvCOMPtr<EventQueue>;
  std::thread worker([&] {
    // Written before ready is set and read by the other thread after waiting for it, so the latch
    // orders the two accesses.
    owner = DV_GetCurrentThread();
    ASSERT_EQ(KV_OK, service->CreateThreadEventQueue());
    ASSERT_EQ(KV_OK, service->GetThreadEventQueue(nullptr, queue_out));
    ready.set();
    // WaitForEvent reports that something was posted but does not run it: the three events must
    // still be there for the ProcessPendingEvents call below.
    bool arrived = false;
    EXPECT_EQ(KV_OK, service->WaitForEvent(DV_SecondsToInterval(20), &arrived));
    EXPECT_TRUE(arrived);
    // The first post can already end the wait above. Without this latch the worker could start
    // processing with one or two events queued, and both counts of three would depend on timing.
    posted.wait();
    uint32_t processed = 0;
    EXPECT_EQ(KV_OK, service->ProcessPendingEvents(&processed));
    EXPECT_EQ(3u, processed);
    // Given up with an event still pending: it runs first, later posts fail.
    EXPECT_EQ(KV_OK, service->PostEventToThread(nullptr, AppendDigit, &ran));
    EXPECT_EQ(KV_OK, service->DestroyThreadEventQueue());
    // The thread has no queue left, so giving it up twice is an error, not a silent success.
    EXPECT_EQ(KV_ERROR_NOT_AVAILABLE, service->DestroyThreadEventQueue());
    done.set();
  });
  ASSERT_TRUE(ready.wait());
  bool has = false;
  EXPECT_EQ(KV_OK, service->HasThreadEventQueue(owner, &has));
  EXPECT_TRUE(has);
  // Having no queue is an answer, not a failure: the call returns KV_OK and writes false over the
  // true left by the call before.
  EXPECT_EQ(KV_OK, service->HasThreadEventQueue(nullptr, &has));
  EXPECT_FALSE(has) << "this thread made none";
  EventQueue* queue = queue_out->get();
  EXPECT_EQ(KV_OK, queue->PostEvent(AppendDigit, &ran));
  // Posting through the service with a thread handle and posting on the queue object must reach
  // the same queue, which the pending count of three confirms.
  EXPECT_EQ(KV_OK, service->PostEventToThread(owner, AppendDigit, &ran));
  EXPECT_EQ(KV_OK, queue->PostEvent(AppendDigit, &ran));
  uint32_t pending = 0;
  EXPECT_EQ(KV_OK, queue->GetPendingEventCount(&pending));
  EXPECT_EQ(3u, pending);
  // The refused call must leave the events in place, as the worker still expects to process three.
  EXPECT_EQ(KV_ERROR_WRONG_THREAD, queue->ProcessPendingEvents(nullptr)) << "not its thread";
  EXPECT_EQ(KV_ERROR_INVALID_ARG, queue->PostEvent(nullptr, nullptr));
  posted.set();
  ASSERT_TRUE(done.wait());
  worker.join();
  // The join comes first, so the string is no longer in use. Three digits come from
  // ProcessPendingEvents and the fourth from the event run by DestroyThreadEventQueue.
  EXPECT_EQ("0123", ran);
  EXPECT_EQ(KV_ERROR_NOT_AVAILABLE, queue->PostEvent(AppendDigit, &ran));
  delete queue_out;
}

// The thread never processes or destroys its queue, so whatever happens to the queue and its event
// is the work of the thread's end. The join makes ran and the counts ready to read.
TEST(OrrimaxTest, ThreadThatEndsTakesItsQueueAlong) {
  Orrimax runtime;
  kvCOMPtr<EventQueueService> service =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(service);
  uint32_t before = 0, during = 0, after = 0;
  ASSERT_EQ(KV_OK, service->GetEventQueueCount(&before));
  std::string ran;
  kvCOMPtr<EventQueue> kept;
  std::thread([&] {
    ASSERT_EQ(KV_OK, service->CreateThreadEventQueue());
    ASSERT_EQ(KV_OK, service->CreateThreadEventQueue()) << "a second call keeps the queue";
    ASSERT_EQ(KV_OK, service->GetThreadEventQueue(nullptr, &kept));
    // Read after two create calls, yet it must be just one above before: the second call added
    // nothing.
    service->GetEventQueueCount(&during);
    kept->PostEvent(AppendDigit, &ran);
  }).join();
  ASSERT_EQ(KV_OK, service->GetEventQueueCount(&after));
  EXPECT_EQ(before + 1, during);
  EXPECT_EQ(before, after);
  EXPECT_EQ("0", ran) << "its pending event ran before the queue went";
  EXPECT_EQ(KV_ERROR_NOT_AVAILABLE, kept->PostEvent(AppendDigit, &ran));
}

TEST(OrrimaxTest, LockServiceSlotsOverARealDaemon) {
  // Declared before the runtime, so it is destroyed after it: the runtime stops while its daemon
  // is still there.
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  Orrimax runtime;
  kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(lock);
  void* raw = lock.get();
  // A session apart from the lock service, so it shows what the daemon itself recorded and
  // competes for the lock as another owner.
  auto observer = d.Session();
  std::thread([&] {
    // Slots 3 and 4 come right after the three base slots: acquire, then release.
    EXPECT_EQ(KV_OK, (kvtest::CallSlot<kvStatus, const char*, uint32_t>(raw, 3, "slot", 1u)));
    std::vector<kvipc::LockInfo> locks;
    ASSERT_EQ(KV_OK, observer->List(&locks));
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ("slot", locks[0].name);
    EXPECT_EQ(kvipc::CurrentThreadId(), locks[0].holder.thread_id) << "the calling thread owns it";
    EXPECT_EQ(LOCK_ERROR_BUSY, observer->Acquire("slot", false));
    EXPECT_EQ(KV_OK, (kvtest::CallSlot<kvStatus, const char*>(raw, 4, "slot")));
    EXPECT_EQ(LOCK_ERROR_NOT_OWNER, (kvtest::CallSlot<kvStatus, const char*>(raw, 4, "slot")));
    // A mode of 2 is refused, as is a null name. An empty name gets a status of its own,
    // LOCK_ERROR_BAD_NAME.
    EXPECT_EQ(KV_ERROR_INVALID_ARG, lock->AcquireLock("slot", 2));
    EXPECT_EQ(KV_ERROR_INVALID_ARG, lock->AcquireLock(nullptr, 1));
    EXPECT_EQ(KV_ERROR_INVALID_ARG, lock->ReleaseLock(nullptr));
    EXPECT_EQ(LOCK_ERROR_BAD_NAME, lock->AcquireLock("", 1));
    EXPECT_EQ(KV_OK, lock->AcquireLock("slot", LockService::kNoWait));
    // Even in waiting mode this must return at once: the thread would be waiting for itself. The
    // lock stays held, which the abandoned check after the join relies on.
    EXPECT_EQ(LOCK_ERROR_ALREADY_HELD, lock->AcquireLock("slot", LockService::kWait));
  }).join();
  // That thread ended holding it: the next owner hears it was abandoned.
  EXPECT_EQ(KV_LOCK_ABANDONED, observer->Acquire("slot", true, kvtest::Within()));
}

// What a thread leaves (its lock session, its event queue) goes when it ends, also
// when many threads of both kinds (Drovane's and the C++ library's) end at once:
// on Windows the C++ runtime's thread-exit handling deadlocked in that case.
void UseAndWait(void* arg);
// Shared by all the threads of the test. The service pointers are borrowed from the test's smart
// pointers, ready counts the threads that hold both a queue and a lock, and go lets them all end
// together.
struct BothKinds {
  EventQueueService* queues;
  LockService* locks;
  std::atomic<int> ready{0};
  kvtest::Latch go;
};
// Set before the threads start and cleared after they are joined, as UseAndWait reads it without a
// lock.
BothKinds* gBoth = nullptr;

void UseAndWait(void*) {
  // Gives each thread a lock name of its own, so no acquire waits for another thread.
  static std::atomic<int> next{0};
  std::string name = "thread-" + std::to_string(next++);
  EXPECT_EQ(KV_OK, gBoth->queues->CreateThreadEventQueue());
  EXPECT_EQ(KV_OK, gBoth->locks->AcquireLock(name.c_str(), LockService::kWait));
  ++gBoth->ready;
  EXPECT_TRUE(gBoth->go.wait());
  // Ends holding its lock and its queue.
}

TEST(OrrimaxTest, ManyThreadsOfBothKindsEndAtOnce) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  Orrimax runtime;
  kvCOMPtr<EventQueueService> queues =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  kvCOMPtr<LockService> locks = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(queues && locks);
  BothKinds both;
  both.queues = queues.get();
  both.locks = locks.get();
  gBoth = &both;
  // Twelve threads of each kind, so the wait below needs ready to reach 24 before any of them may
  // end.
  constexpr int kEach = 12;
  std::vector<std::thread> plain;
  std::vector<DVThread*> drovane;
  for (int i = 0; i < kEach; ++i) {
    plain.emplace_back([] { UseAndWait(nullptr); });
    drovane.push_back(DV_CreateThread(DV_USER_THREAD, UseAndWait, nullptr, DV_PRIORITY_NORMAL,
                                      DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0));
    ASSERT_NE(nullptr, drovane.back());
  }
  ASSERT_TRUE(kvtest::WaitUntil([&] { return both.ready == 2 * kEach; }));
  both.go.set();
  // All end now; joining them must not hang (a watcher thread joins, this one waits).
  kvtest::Latch joined;
  std::thread joiner([&] {
    for (auto& t : plain) t.join();
    for (DVThread* t : drovane) DV_JoinThread(t);
    joined.set();
  });
  ASSERT_TRUE(joined.wait()) << "threads of both kinds ending at once did not all end";
  joiner.join();
  gBoth = nullptr;
  // Every session closed with its thread: each lock was left abandoned.
  auto observer = d.Session();
  std::vector<kvipc::LockInfo> held;
  // Polled until the daemon's list is empty. The status counts too: held starts empty, so a failed
  // List would otherwise pass at once.
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return KV_SUCCEEDED(observer->List(&held)) && held.empty(); }));
  // Starts at a value other than the expected 0, so a call that wrote nothing would fail the
  // check.
  uint32_t count = 99;
  EXPECT_EQ(KV_OK, queues->GetEventQueueCount(&count));
  EXPECT_EQ(0u, count) << "every queue went with its thread";
}

// A thread that ends with an event pending that calls the lock service: the event
// runs while the thread ends, after or before the thread's session has gone,
// depending on which the thread set up first. The call works (or says
// KV_ERROR_NOT_AVAILABLE); it never touches a session already given back. The
// thread's own handle stays its handle until the very end.
struct AtExit {
  // The services are borrowed from the test, which also owns this struct and reads the results
  // after joining the thread.
  EventQueueService* queues;
  LockService* locks;
  bool queue_first;
  std::string name;
  DVThread* self = nullptr;
  DVThread* self_in_event = nullptr;
  kvStatus in_event = KV_ERROR_INVALID_ARG;  // until the event says otherwise
  bool ran = false;
};

// Leaves the lock held on purpose, so the test can check that it was abandoned when the thread
// ended.
void LockFromEvent(void* p) {
  auto* a = static_cast<AtExit*>(p);
  a->self_in_event = DV_GetCurrentThread();
  a->in_event = a->locks->AcquireLock(a->name.c_str(), LockService::kWait);
  a->ran = true;
}

// The thread's first use of each service sets up its state there, and queue_first picks which
// comes first. The lock used here has another name, such as "at-exit-0-used", and is released, so
// "at-exit-0" stays free for the event.
void UseLocksThenLeaveAnEvent(void* p) {
  auto* a = static_cast<AtExit*>(p);
  a->self = DV_GetCurrentThread();
  if (a->queue_first) {
    EXPECT_EQ(KV_OK, a->queues->CreateThreadEventQueue());
  }
  EXPECT_EQ(KV_OK, a->locks->AcquireLock((a->name + "-used").c_str(), LockService::kWait));
  EXPECT_EQ(KV_OK, a->locks->ReleaseLock((a->name + "-used").c_str()));
  if (!a->queue_first) {
    EXPECT_EQ(KV_OK, a->queues->CreateThreadEventQueue());
  }
  // Null posts to the thread's own queue. The function then returns without processing it, so the
  // event is left for the thread's end.
  EXPECT_EQ(KV_OK, a->queues->PostEventToThread(nullptr, LockFromEvent, a));
}

TEST(OrrimaxTest, EventRunAsTheThreadEndsMayCallTheLockService) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  Orrimax runtime;
  kvCOMPtr<EventQueueService> queues =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  kvCOMPtr<LockService> locks = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(queues && locks);
  auto observer = d.Session();
  struct Case {
    const char* what;
    bool queue_first;
    bool drovane;
  };
  const Case cases[] = {{"lock service, then queue; C++ thread", false, false},
                        {"queue, then lock service; C++ thread", true, false},
                        {"lock service, then queue; Drovane thread", false, true},
                        {"queue, then lock service; Drovane thread", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Sets the first four fields; the others keep their defaults. Each case gets its own name,
    // "at-exit-0" to "at-exit-3", so a lock abandoned in one cannot affect the next.
    AtExit a{queues.get(), locks.get(), c.queue_first, "at-exit-" + std::to_string(n++)};
    if (c.drovane) {
      DVThread* t = DV_CreateThread(DV_USER_THREAD, UseLocksThenLeaveAnEvent, &a,
                                    DV_PRIORITY_NORMAL, DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0);
      ASSERT_NE(nullptr, t);
      ASSERT_EQ(KV_OK, DV_JoinThread(t));
    } else {
      std::thread([&] { UseLocksThenLeaveAnEvent(&a); }).join();
    }
    ASSERT_TRUE(a.ran) << "the pending event ran as its thread ended";
    EXPECT_EQ(a.self, a.self_in_event) << "the thread kept its handle while it ended";
    ASSERT_TRUE(a.in_event == KV_OK || a.in_event == KV_ERROR_NOT_AVAILABLE) << a.in_event;
    // A lock taken by the event was the ending thread's: its session closed with it.
    if (a.in_event == KV_OK) {
      EXPECT_EQ(KV_LOCK_ABANDONED, observer->Acquire(a.name, true, kvtest::Within()));
    }
  }
}

TEST(OrrimaxTest, StoppingTheRuntimeEndsBlockedLockCalls) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  // One session holds the lock so that the service's call has to wait; the other watches for that
  // wait.
  auto holder = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("held", true, kvtest::Within()));
  ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, nullptr, nullptr));
  kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
  // The explicit launch policy makes the call run on another thread at once; a deferred one would
  // not start until get().
  auto blocked = std::async(std::launch::async, [&] { return lock->AcquireLock("held", 1); });
  // The stop must meet a call that is already waiting, so the daemon has to show the waiter first.
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "held", 1));
  EXPECT_EQ(KV_OK, KV_ShutdownOrrimax(nullptr));
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, blocked.get());
}

TEST(OrrimaxTest, StoppingTheRuntimeWakesAWaitForEvent) {
  ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, nullptr, nullptr));
  kvCOMPtr<EventQueueService> queues =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr);
  ASSERT_TRUE(queues);
  kvtest::Latch waiting, returned;
  kvStatus status = KV_OK;
  // Starts true, so the false expected at the end must have been written by WaitForEvent.
  bool arrived = true;
  // An interval far past the bound: only the stop can end this wait in time.
  std::thread waiter([&] {
    EXPECT_EQ(KV_OK, queues->CreateThreadEventQueue());
    // Set just before the wait begins, so the stop may come slightly ahead of it. Either way the
    // call must return KV_ERROR_NOT_INITIALIZED.
    waiting.set();
    status = queues->WaitForEvent(DV_SecondsToInterval(30), &arrived);
    returned.set();
  });
  ASSERT_TRUE(waiting.wait());
  EXPECT_EQ(KV_OK, KV_ShutdownOrrimax(nullptr));
  EXPECT_TRUE(returned.wait()) << "the stop left WaitForEvent blocked";
  waiter.join();
  EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, status);
  EXPECT_FALSE(arrived);
}

TEST(OrrimaxTest, UnreachableDaemonIsAFailedCallNotAFailedLookup) {
  // The socket path lies in a fresh directory and the daemon's program path does not exist, so
  // there is neither a daemon to reach nor one to start.
  kvtest::TempDir dir;
  kvtest::SetEnv(kvipc::kSocketEnv, (dir.path() + "/ipc.sock"));
  ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, "/nonexistent/ipc-daemon", nullptr));
  // Starts as an error, so KV_OK has to come from the lookup, which must succeed without a daemon.
  kvStatus rv = KV_ERROR_NOT_AVAILABLE;
  kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr, &rv);
  EXPECT_EQ(KV_OK, rv);
  ASSERT_TRUE(lock);
  std::thread([&] {
    EXPECT_EQ(IPC_ERROR_NO_DAEMON, lock->AcquireLock("nobody", 1));
    EXPECT_EQ(IPC_ERROR_NO_DAEMON, lock->ReleaseLock("nobody"));
  }).join();
  KV_ShutdownOrrimax(nullptr);
}

}  // namespace
