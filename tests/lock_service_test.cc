// The named-lock service through its client library, against a real daemon
// running in this process.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "connection.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_events.h"
#include "lock_protocol.h"
#include "probe_client.h"
#include "process_ids.h"

namespace {

using kvipc::LockSession;
using kvtest::InProcessDaemon;

using kvtest::WaitForWaiters;

TEST(LockServiceTest, BusyNotOwnerAlreadyHeld) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Session(), b = d.Session();
  EXPECT_EQ(KV_OK, a->Acquire("foo", false));
  EXPECT_EQ(LOCK_ERROR_ALREADY_HELD, a->Acquire("foo", true, kvtest::Within()))
      << "no self-deadlock";
  EXPECT_EQ(LOCK_ERROR_BUSY, b->Acquire("foo", false));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, b->Release("foo"));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, b->Release("never-taken"));
  EXPECT_EQ(KV_OK, a->Release("foo"));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, a->Release("foo")) << "released twice";
  EXPECT_EQ(KV_OK, a->Acquire("foo", false));
  EXPECT_EQ(KV_OK, a->Release("foo"));
  EXPECT_EQ(KV_OK, b->Acquire("foo", true, kvtest::Within()));
}

TEST(LockServiceTest, NamesAreCheckedWithTheirOwnStatus) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Session();
  for (const std::string& bad : {std::string(), std::string(256, 'x'), std::string("a\0b", 3)}) {
    EXPECT_EQ(LOCK_ERROR_BAD_NAME, a->Acquire(bad, false)) << bad.size();
    EXPECT_EQ(LOCK_ERROR_BAD_NAME, a->Release(bad)) << bad.size();
  }
  EXPECT_EQ(KV_OK, a->Acquire(std::string(255, 'x'), false));
  EXPECT_EQ(KV_OK, a->Acquire("1", false));
}

TEST(LockServiceTest, WaitersAreGrantedInArrivalOrder) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("fifo", true, kvtest::Within()));
  constexpr int kWaiters = 5;
  std::vector<std::unique_ptr<LockSession>> waiters;
  std::vector<std::future<kvStatus>> results;
  std::mutex order_mu;
  std::vector<int> order;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(d.Session());
    LockSession* w = waiters.back().get();
    results.push_back(std::async(std::launch::async, [&, w, i] {
      kvStatus s = w->Acquire("fifo", true, kvtest::Within());
      {
        std::lock_guard<std::mutex> g(order_mu);
        order.push_back(i);
      }
      w->Release("fifo");
      return s;
    }));
    // The next one starts only once this one stands in line.
    ASSERT_TRUE(WaitForWaiters(*observer, "fifo", size_t(i + 1)));
  }
  ASSERT_EQ(KV_OK, holder->Release("fifo"));
  for (auto& r : results) EXPECT_EQ(KV_OK, r.get());
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), order);
}

TEST(LockServiceTest, TimedOutWaiterLeavesQueueUndisturbed) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), quitter = d.Session(), patient = d.Session(), observer = d.Session();
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &events));
  ASSERT_EQ(KV_OK, holder->Acquire("q", true, kvtest::Within()));
  auto quit = std::async(std::launch::async, [&] {
    return quitter->Acquire("q", true, kvipc::DeadlineIn(std::chrono::milliseconds(300)));
  });
  // The quitter's wait is an event, seen even when its deadline has passed already.
  std::vector<kvipc::LockEvent> seen;
  auto quitter_waited = [&] {
    for (const auto& e : seen)
      if (e.kind == kvipc::LockEventKind::kWait && e.client_id == quitter->connection().client_id())
        return true;
    return false;
  };
  while (!quitter_waited()) ASSERT_EQ(KV_OK, events->Next(kvtest::Within(), &seen));
  auto wait =
      std::async(std::launch::async, [&] { return patient->Acquire("q", true, kvtest::Within()); });
  EXPECT_EQ(IPC_ERROR_TIMEOUT, quit.get());
  ASSERT_TRUE(WaitForWaiters(*observer, "q", 1)) << "only the patient waiter is left";
  ASSERT_EQ(KV_OK, holder->Release("q"));
  EXPECT_EQ(KV_OK, wait.get());
  // The session that gave up is still usable and does not hold the lock.
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, quitter->Release("q"));
  EXPECT_EQ(LOCK_ERROR_BUSY, quitter->Acquire("q", false));
}

TEST(LockServiceTest, DisconnectPassesLocksOnAsAbandonedAndDropsWaits) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), leaving_waiter = d.Session(), next = d.Session(),
       observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("x", true, kvtest::Within()));
  ASSERT_EQ(KV_OK, holder->Acquire("lonely", true, kvtest::Within()));
  std::thread leaving([&] { leaving_waiter->Acquire("x", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "x", 1));
  auto granted =
      std::async(std::launch::async, [&] { return next->Acquire("x", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "x", 2));
  // The first waiter goes away: its wait is dropped, the one behind it moves up.
  leaving_waiter->Close();
  leaving.join();
  ASSERT_TRUE(WaitForWaiters(*observer, "x", 1));
  holder.reset();  // the holder's connection closes with both locks held
  EXPECT_EQ(KV_LOCK_ABANDONED, granted.get());
  // With nobody waiting, the next owner still learns of the abandonment, once.
  EXPECT_EQ(KV_LOCK_ABANDONED, observer->Acquire("lonely", false));
  EXPECT_EQ(KV_OK, observer->Release("lonely"));
  EXPECT_EQ(KV_OK, observer->Acquire("lonely", false));
}

TEST(LockServiceTest, ListShowsHolderAndWaitersInOrder) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), w1 = d.Session(), w2 = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("shown", true, kvtest::Within()));
  auto r1 =
      std::async(std::launch::async, [&] { return w1->Acquire("shown", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "shown", 1));
  auto r2 =
      std::async(std::launch::async, [&] { return w2->Acquire("shown", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "shown", 2));
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, observer->List(&locks));
  ASSERT_EQ(1u, locks.size());
  EXPECT_TRUE(locks[0].held);
  EXPECT_EQ(holder->connection().client_id(), locks[0].holder.client_id);
  EXPECT_EQ(kvipc::CurrentProcessId(), locks[0].holder.process_id);
  EXPECT_EQ(kvipc::CurrentThreadId(), locks[0].holder.thread_id);
  ASSERT_EQ(2u, locks[0].waiters.size());
  EXPECT_EQ(w1->connection().client_id(), locks[0].waiters[0].client_id);
  EXPECT_EQ(w2->connection().client_id(), locks[0].waiters[1].client_id);
  holder->Release("shown");
  EXPECT_EQ(KV_OK, r1.get());
  w1->Release("shown");
  EXPECT_EQ(KV_OK, r2.get());
}

TEST(LockServiceTest, GrantsCarryTokensThatCountUpPerNameAndTheDaemonsGeneration) {
  uint64_t first_generation = 0;
  for (int daemon = 0; daemon < 2; ++daemon) {
    SCOPED_TRACE(daemon);
    InProcessDaemon d;
    ASSERT_TRUE(d.ok()) << d.why();
    auto a = d.Session(), b = d.Session(), observer = d.Session();
    kvipc::LockGrant none;
    EXPECT_EQ(LOCK_ERROR_NOT_OWNER, a->Token("t", &none));
    // Taken free, handed over to a waiter, taken free again: each grant's token is
    // above the one before, and the list shows the holder's.
    std::vector<kvipc::LockGrant> grants;
    ASSERT_EQ(KV_OK, a->Acquire("t", false));
    ASSERT_EQ(KV_OK, a->Acquire("other", false));
    grants.emplace_back();
    ASSERT_EQ(KV_OK, a->Token("t", &grants.back()));
    std::vector<kvipc::LockInfo> locks;
    ASSERT_EQ(KV_OK, observer->List(&locks));
    ASSERT_EQ(2u, locks.size());
    EXPECT_EQ(grants.back().token, locks[1].token);
    EXPECT_EQ(grants.back().generation, locks[1].generation);
    auto handed =
        std::async(std::launch::async, [&] { return b->Acquire("t", true, kvtest::Within()); });
    ASSERT_TRUE(WaitForWaiters(*observer, "t", 1));
    ASSERT_EQ(KV_OK, a->Release("t"));
    ASSERT_EQ(KV_OK, handed.get());
    EXPECT_EQ(LOCK_ERROR_NOT_OWNER, a->Token("t", &none)) << "released";
    grants.emplace_back();
    ASSERT_EQ(KV_OK, b->Token("t", &grants.back()));
    ASSERT_EQ(KV_OK, b->Release("t"));
    ASSERT_EQ(KV_OK, a->Acquire("t", false));
    grants.emplace_back();
    ASSERT_EQ(KV_OK, a->Token("t", &grants.back()));
    for (size_t i = 1; i < grants.size(); ++i) {
      EXPECT_LT(grants[i - 1].token, grants[i].token) << i;
      EXPECT_EQ(grants[0].generation, grants[i].generation) << i;
    }
    EXPECT_NE(0u, grants[0].generation);
    if (daemon == 0)
      first_generation = grants[0].generation;
    else
      EXPECT_NE(first_generation, grants[0].generation) << "each daemon has its own";
  }
}

TEST(LockServiceTest, EachThreadIsItsOwnOwner) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto observer = d.Session();
  // On a thread of its own: the test's main thread keeps its session across tests.
  std::thread([&] {
    ASSERT_EQ(KV_OK, kvipc::ThreadLockAcquire("per-thread", true, kvtest::Within()));
    // A second thread of the same process waits like anyone else and cannot release.
    std::promise<kvStatus> release_result;
    auto other = std::async(std::launch::async, [&] {
      release_result.set_value(kvipc::ThreadLockRelease("per-thread"));
      return kvipc::ThreadLockAcquire("per-thread", true, kvtest::Within());
    });
    EXPECT_EQ(LOCK_ERROR_NOT_OWNER, release_result.get_future().get());
    ASSERT_TRUE(WaitForWaiters(*observer, "per-thread", 1));
    EXPECT_EQ(KV_OK, kvipc::ThreadLockRelease("per-thread"));
    EXPECT_EQ(KV_OK, other.get());
    // That thread has ended holding the lock: its session closed with it.
    EXPECT_EQ(KV_LOCK_ABANDONED, kvipc::ThreadLockAcquire("per-thread", true, kvtest::Within()));
    EXPECT_EQ(KV_OK, kvipc::ThreadLockRelease("per-thread"));
  }).join();
}

TEST(LockServiceTest, ShutdownOfSessionsWakesBlockedCallers) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("stuck", true, kvtest::Within()));
  auto blocked = std::async(std::launch::async, [&] {
    kvStatus first = kvipc::ThreadLockAcquire("stuck", true, kvtest::Within());
    kvStatus later = kvipc::ThreadLockAcquire("other", true, kvtest::Within());
    return std::make_pair(first, later);
  });
  ASSERT_TRUE(WaitForWaiters(*observer, "stuck", 1));
  kvipc::ShutdownThreadLockSessions();
  auto [first, later] = blocked.get();
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, first);
  EXPECT_EQ(KV_OK, later) << "a session closed on purpose is opened afresh";
}

TEST(LockServiceTest, RequestsItDoesNotKnowAreAnsweredAndTheClientStays) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto conn = d.Connect();
  const std::string cases[] = {std::string("ping\0", 5), std::string("\x01\x01", 2),
                               std::string("\x7f\0\0\0x", 5), std::string()};
  for (const std::string& payload : cases) {
    SCOPED_TRACE(payload.size());
    ASSERT_EQ(KV_OK,
              conn->Send(kvipc::kLockServiceTarget, payload.data(), uint32_t(payload.size())));
    kvipc::FrameView f;
    ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
    kvipc::LockReply reply;
    ASSERT_TRUE(kvipc::DecodeLockReply(f.payload, f.payload_len, &reply));
    EXPECT_EQ(LOCK_ERROR_BAD_REQUEST, reply.status);
  }
  std::string good = kvipc::EncodeLockRequest(kvipc::kLockAcquire, 0, "still-served");
  ASSERT_EQ(KV_OK, conn->Send(kvipc::kLockServiceTarget, good.data(), uint32_t(good.size())));
  kvipc::FrameView f;
  ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
  kvipc::LockReply reply;
  ASSERT_TRUE(kvipc::DecodeLockReply(f.payload, f.payload_len, &reply));
  EXPECT_EQ(KV_OK, reply.status);
}

TEST(LockServiceTest, ForgedReleaseIsRefusedAndTheOwnerKeepsItsLock) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto owner = d.Session();
  auto forger = d.Connect();
  ASSERT_EQ(KV_OK, owner->Acquire("mine", false));
  std::string req = kvipc::EncodeLockRequest(kvipc::kLockRelease, 0, "mine");
  ASSERT_EQ(KV_OK, forger->Send(kvipc::kLockServiceTarget, req.data(), uint32_t(req.size())));
  kvipc::FrameView f;
  ASSERT_EQ(KV_OK, forger->Receive(kvtest::Within(), &f));
  kvipc::LockReply reply;
  ASSERT_TRUE(kvipc::DecodeLockReply(f.payload, f.payload_len, &reply));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, reply.status);
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, owner->List(&locks));
  ASSERT_EQ(1u, locks.size());
  EXPECT_EQ(owner->connection().client_id(), locks[0].holder.client_id);
}

TEST(LockServiceTest, ReleaseReturnsOnlyOnceTheDaemonHasFreedTheLock) {
  // The dispatch thread is held up while the release is on its way: the release
  // event the daemon notes (on this process's monotonic clock) must come before
  // the call returns, however long the daemon took.
  InProcessDaemon d(kvtest::WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto owner = d.Session();
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &events));
  ASSERT_EQ(KV_OK, owner->Acquire("acked", false));
  auto staller = d.Connect();
  ASSERT_EQ("stalling", kvtest::Ask(*staller, kvtest::kProbeTarget, "stall 300"));
  ASSERT_EQ(KV_OK, owner->Release("acked"));
  const uint64_t returned_ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
  std::vector<kvipc::LockEvent> seen;
  auto released = [&]() -> const kvipc::LockEvent* {
    for (const auto& e : seen)
      if (e.kind == kvipc::LockEventKind::kRelease && e.name == "acked") return &e;
    return nullptr;
  };
  while (released() == nullptr) ASSERT_EQ(KV_OK, events->Next(kvtest::Within(), &seen));
  EXPECT_LE(released()->t_ns, returned_ns) << "the release returned before the daemon freed it";
}

TEST(LockServiceTest, ReleaseThatReturnedLetsAnyoneToldOfItTakeTheLock) {
  // Thread A releases and then tells thread B, which asks without waiting. Other
  // clients list a table of 1,000 held locks all the while, so the daemon has reads
  // of its own to make between the two. The table: listers, rounds.
  for (int listers : {1, 4}) {
    SCOPED_TRACE(listers);
    InProcessDaemon d;
    ASSERT_TRUE(d.ok()) << d.why();
    auto a = d.Session(), b = d.Session(), holder = d.Session();
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(KV_OK, holder->Acquire("held-" + std::to_string(i), false));
    std::atomic<bool> done{false};
    std::vector<std::thread> listing;
    for (int k = 0; k < listers; ++k) {
      listing.emplace_back([&] {
        auto lister = d.Session();
        std::vector<kvipc::LockInfo> locks;
        while (!done && KV_SUCCEEDED(lister->List(&locks))) {
        }
      });
    }
    constexpr int kRounds = 200;
    std::atomic<int> refused{0};
    std::mutex mu;
    std::condition_variable cv;
    int released = 0, tried = 0;  // rounds A has released, B has tried
    std::thread thread_b([&] {
      for (int i = 1; i <= kRounds; ++i) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return released >= i; });
        g.unlock();
        kvStatus s = b->Acquire("X", false);
        if (s == LOCK_ERROR_BUSY) ++refused;
        if (s == KV_OK) {
          EXPECT_EQ(KV_OK, b->Release("X"));
        }
        g.lock();
        tried = i;
        cv.notify_all();
      }
    });
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_EQ(KV_OK, a->Acquire("X", true, kvtest::Within()));
      ASSERT_EQ(KV_OK, a->Release("X"));
      std::unique_lock<std::mutex> g(mu);
      released = i;
      cv.notify_all();
      cv.wait(g, [&] { return tried >= i; });
    }
    thread_b.join();
    done = true;
    for (auto& t : listing) t.join();
    EXPECT_EQ(0, refused.load()) << "of " << kRounds << " try-locks after a release that returned";
  }
}

TEST(LockServiceTest, ListLongerThanAFrameComesInPieces) {
  kvipc::DaemonOptions o;
  o.max_frame = kvipc::kMinMaxFrame;
  o.load_module_dir = false;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), observer = d.Session();
  constexpr int kLocks = 200;  // some 30 entries fit one frame
  for (int i = 0; i < kLocks; ++i) {
    char name[16];
    snprintf(name, sizeof(name), "lock-%03d", i);
    ASSERT_EQ(KV_OK, holder->Acquire(name, false));
  }
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, observer->List(&locks));
  ASSERT_EQ(size_t(kLocks), locks.size());
  EXPECT_EQ("lock-000", locks.front().name);
  EXPECT_EQ("lock-199", locks.back().name);
  // The session is in step after the pieces: its next call gets its own answer.
  EXPECT_EQ(LOCK_ERROR_BUSY, observer->Acquire("lock-007", false));
}

TEST(LockServiceTest, EveryLockLeftHeldIsAbandonedToItsNextOwnerPastTheMarkBound) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto leaver = d.Session(), next = d.Session();
  const size_t n = kvipc::kMaxAbandonedMarks + 10;
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(KV_OK, leaver->Acquire("left-" + std::to_string(i), false));
  leaver.reset();  // leaves every one of them abandoned, with nobody waiting
  size_t clean = 0;
  for (size_t i = 0; i < n; ++i) {
    std::string name = "left-" + std::to_string(i);
    kvStatus s = next->Acquire(name, true, kvtest::Within());
    if (s == KV_OK) ++clean;
    ASSERT_TRUE(KV_SUCCEEDED(s)) << name;
    ASSERT_EQ(KV_OK, next->Release(name));
  }
  EXPECT_EQ(0u, clean) << "of " << n << " locks whose owner went away holding them";
  // Told once, each is clean for the owner after.
  for (size_t i = 0; i < n; ++i) {
    std::string name = "left-" + std::to_string(i);
    ASSERT_EQ(KV_OK, next->Acquire(name, true, kvtest::Within())) << name;
    ASSERT_EQ(KV_OK, next->Release(name));
  }
}

TEST(LockServiceTest, DaemonThatAnswersNothingEndsTheCallWithinTheBound) {
  InProcessDaemon d(kvtest::WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  kvipc::ConnectOptions o = d.options();
  o.reply_bound = std::chrono::milliseconds(200);
  std::unique_ptr<LockSession> session;
  ASSERT_EQ(KV_OK, LockSession::Open(o, &session));
  // The probe holds the dispatch thread far longer than the bound: fifty bounds,
  // so that a client descheduled for seconds on a loaded machine still finds the
  // daemon silent when it runs again.
  auto staller = d.Connect();
  ASSERT_EQ("stalling", kvtest::Ask(*staller, kvtest::kProbeTarget, "stall 10000"));
  const uint32_t first = session->connection().client_id();
  EXPECT_EQ(IPC_ERROR_TIMEOUT, session->Acquire("late", false));
  // A stream whose answer never came is not used again: the next call connects
  // anew (and waits out the stall while it says hello).
  // (The late acquire was granted to the connection given up, and abandoned with it.)
  EXPECT_TRUE(KV_SUCCEEDED(session->Acquire("late", false)));
  EXPECT_NE(first, session->connection().client_id());
}

TEST(LockServiceTest, WaitEventsCountTheWaiterItself) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &events));
  auto holder = d.Session(), w1 = d.Session(), w2 = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("q", false));
  auto r1 =
      std::async(std::launch::async, [&] { return w1->Acquire("q", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "q", 1));
  auto r2 =
      std::async(std::launch::async, [&] { return w2->Acquire("q", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiters(*observer, "q", 2));
  std::vector<kvipc::LockEvent> seen;
  ASSERT_EQ(KV_OK, events->Sync(kvtest::Within(), &seen));
  std::vector<uint32_t> queues;
  for (const auto& e : seen)
    if (e.kind == kvipc::LockEventKind::kWait) queues.push_back(e.queue);
  EXPECT_EQ((std::vector<uint32_t>{1, 2}), queues) << "the line's length after each wait";
  ASSERT_EQ(KV_OK, holder->Release("q"));
  ASSERT_EQ(KV_OK, r1.get());
  ASSERT_EQ(KV_OK, w1->Release("q"));
  ASSERT_EQ(KV_OK, r2.get());
}

TEST(LockServiceTest, WaitBehindALiveHolderOutlastsManyReplyBounds) {
  // A 200 ms reply bound and a wait of some 1.5 s: the session asks the daemon
  // each quiet bound and hears it is there, so the wait goes on.
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvipc::ConnectOptions o = d.options();
  o.reply_bound = std::chrono::milliseconds(200);
  std::unique_ptr<LockSession> waiter;
  ASSERT_EQ(KV_OK, LockSession::Open(o, &waiter));
  auto holder = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("long", false));
  auto waited = std::async(std::launch::async,
                           [&] { return waiter->Acquire("long", true, kvtest::Within()); });
  if (waited.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready) {
    ADD_FAILURE() << "the wait ended early: " << KV_StatusMessage(waited.get());
    return;
  }
  ASSERT_EQ(KV_OK, holder->Release("long"));
  EXPECT_EQ(KV_OK, waited.get());
}

TEST(LockServiceTest, SubscriberThatStopsReadingIsCutOffAndOthersCarryOn) {
  kvipc::DaemonOptions o;
  o.load_module_dir = false;
  o.max_pending = 64 * 1024;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  std::unique_ptr<kvipc::LockEventStream> stalled, reader;
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &stalled));
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &reader));
  auto worker = d.Session();
  // Far more events than the stalled one's socket and bound hold; the worker lets
  // the reading one catch up now and then, so that only the stalled one falls
  // behind by more than the bound.
  constexpr int kPairs = 10000, kStep = 250;
  std::vector<kvipc::LockEvent> seen;
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(KV_OK, worker->Acquire("churn", false));
    ASSERT_EQ(KV_OK, worker->Release("churn"));
    if ((i + 1) % kStep == 0) {
      while (seen.size() < size_t(2 * (i + 1)))
        ASSERT_EQ(KV_OK, reader->Next(kvtest::Within(), &seen)) << "after " << seen.size();
    }
  }
  ASSERT_EQ(size_t(2 * kPairs), seen.size()) << "the reading subscriber saw every event";
  for (int i = 0; i < kPairs; ++i) {
    EXPECT_EQ(kvipc::LockEventKind::kGrant, seen[2 * i].kind);
    EXPECT_EQ(kvipc::LockEventKind::kRelease, seen[2 * i + 1].kind);
  }
  // The one that never read was cut off: what it has left to read ends in the close.
  std::vector<kvipc::LockEvent> left;
  kvStatus s = KV_OK;
  while (KV_SUCCEEDED(s = stalled->Next(kvtest::Within(), &left))) {
  }
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, s);
  EXPECT_LT(left.size(), size_t(2 * kPairs));
}

}  // namespace
