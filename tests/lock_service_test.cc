// The named-lock service through its client library, against a real daemon
// running in this process.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "connection.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_protocol.h"

namespace {

using kvipc::LockSession;
using kvtest::InProcessDaemon;

// Waits until the service shows `count` waiters on `name`: the one event that says
// a blocked acquire has reached the queue.
bool WaitForWaiters(LockSession& observer, const std::string& name, size_t count) {
  return kvtest::WaitUntil([&] {
    std::vector<kvipc::LockInfo> locks;
    if (KV_FAILED(observer.List(&locks))) return false;
    for (const auto& l : locks)
      if (l.name == name) return l.waiters.size() == count;
    return count == 0;
  });
}

TEST(LockServiceTest, BusyNotOwnerAlreadyHeld) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Session(), b = d.Session();
  EXPECT_EQ(KV_OK, a->Acquire("foo", false));
  EXPECT_EQ(LOCK_ERROR_ALREADY_HELD, a->Acquire("foo", true)) << "no self-deadlock";
  EXPECT_EQ(LOCK_ERROR_BUSY, b->Acquire("foo", false));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, b->Release("foo"));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, b->Release("never-taken"));
  EXPECT_EQ(KV_OK, a->Release("foo"));
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, a->Release("foo")) << "released twice";
  EXPECT_EQ(KV_OK, b->Acquire("foo", false));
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
  ASSERT_EQ(KV_OK, holder->Acquire("fifo", true));
  constexpr int kWaiters = 5;
  std::vector<std::unique_ptr<LockSession>> waiters;
  std::vector<std::future<kvStatus>> results;
  std::mutex order_mu;
  std::vector<int> order;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.push_back(d.Session());
    LockSession* w = waiters.back().get();
    results.push_back(std::async(std::launch::async, [&, w, i] {
      kvStatus s = w->Acquire("fifo", true);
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
  ASSERT_EQ(KV_OK, holder->Acquire("q", true));
  auto quit = std::async(std::launch::async, [&] {
    return quitter->Acquire("q", true, kvipc::DeadlineIn(std::chrono::milliseconds(300)));
  });
  ASSERT_TRUE(WaitForWaiters(*observer, "q", 1));
  auto wait = std::async(std::launch::async, [&] { return patient->Acquire("q", true); });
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
  ASSERT_EQ(KV_OK, holder->Acquire("x", true));
  ASSERT_EQ(KV_OK, holder->Acquire("lonely", true));
  std::thread leaving([&] { leaving_waiter->Acquire("x", true); });
  ASSERT_TRUE(WaitForWaiters(*observer, "x", 1));
  auto granted = std::async(std::launch::async, [&] { return next->Acquire("x", true); });
  ASSERT_TRUE(WaitForWaiters(*observer, "x", 2));
  // The first waiter goes away: its wait is dropped, the one behind it moves up.
  leaving_waiter->connection().Shutdown();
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
  ASSERT_EQ(KV_OK, holder->Acquire("shown", true));
  auto r1 = std::async(std::launch::async, [&] { return w1->Acquire("shown", true); });
  ASSERT_TRUE(WaitForWaiters(*observer, "shown", 1));
  auto r2 = std::async(std::launch::async, [&] { return w2->Acquire("shown", true); });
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

TEST(LockServiceTest, EachThreadIsItsOwnOwner) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto observer = d.Session();
  // On a thread of its own: the test's main thread keeps its session across tests.
  std::thread([&] {
    ASSERT_EQ(KV_OK, kvipc::ThreadLockAcquire("per-thread", true));
    // A second thread of the same process waits like anyone else and cannot release.
    std::promise<kvStatus> release_result;
    auto other = std::async(std::launch::async, [&] {
      release_result.set_value(kvipc::ThreadLockRelease("per-thread"));
      return kvipc::ThreadLockAcquire("per-thread", true);
    });
    EXPECT_EQ(LOCK_ERROR_NOT_OWNER, release_result.get_future().get());
    ASSERT_TRUE(WaitForWaiters(*observer, "per-thread", 1));
    EXPECT_EQ(KV_OK, kvipc::ThreadLockRelease("per-thread"));
    EXPECT_EQ(KV_OK, other.get());
    // That thread has ended holding the lock: its session closed with it.
    EXPECT_EQ(KV_LOCK_ABANDONED, kvipc::ThreadLockAcquire("per-thread", true));
    EXPECT_EQ(KV_OK, kvipc::ThreadLockRelease("per-thread"));
  }).join();
}

TEST(LockServiceTest, ShutdownOfSessionsWakesBlockedCallers) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session(), observer = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("stuck", true));
  auto blocked = std::async(std::launch::async, [&] {
    kvStatus first = kvipc::ThreadLockAcquire("stuck", true);
    kvStatus later = kvipc::ThreadLockAcquire("other", true);
    return std::make_pair(first, later);
  });
  ASSERT_TRUE(WaitForWaiters(*observer, "stuck", 1));
  kvipc::ShutdownThreadLockSessions();
  auto [first, later] = blocked.get();
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, first);
  EXPECT_EQ(KV_OK, later) << "a session closed on purpose is opened afresh";
}

}  // namespace
