// The fast path end to end: sessions that take locks in the daemon's shared lock
// table, against a real daemon over a real socket, meeting sessions that go
// through the daemon.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_events.h"
#include "process_ids.h"

namespace {

using kvtest::InProcessDaemon;
using kvtest::Within;

std::unique_ptr<kvipc::LockSession> FastSession(const InProcessDaemon& d) {
  auto s = d.Session();
  EXPECT_EQ(s->UseFastPath(), KV_OK);
  return s;
}

const kvipc::LockInfo* Find(const std::vector<kvipc::LockInfo>& locks, const std::string& name) {
  for (const auto& l : locks)
    if (l.name == name) return &l;
  return nullptr;
}

TEST(LockFastPathTest, AnUncontendedHolderIsListedAndGivesBackAtOnce) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = FastSession(d);
  auto observer = d.Session();
  ASSERT_EQ(a->Acquire("x", true, Within()), KV_OK);
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(observer->List(&locks), KV_OK);
  const kvipc::LockInfo* x = Find(locks, "x");
  ASSERT_NE(x, nullptr) << "a holder through its word is not listed";
  EXPECT_TRUE(x->held);
  EXPECT_EQ(x->holder.process_id, kvipc::CurrentProcessId());
  // Held already: the session says so, and a second session is refused.
  EXPECT_EQ(a->Acquire("x", false), LOCK_ERROR_ALREADY_HELD);
  auto b = FastSession(d);
  EXPECT_EQ(b->Acquire("x", false), LOCK_ERROR_BUSY);
  EXPECT_EQ(a->Release("x"), KV_OK);
  ASSERT_EQ(observer->List(&locks), KV_OK);
  EXPECT_EQ(Find(locks, "x"), nullptr);
  EXPECT_EQ(b->Acquire("x", false), KV_OK);
  EXPECT_EQ(b->Release("x"), KV_OK);
  EXPECT_EQ(b->Release("x"), LOCK_ERROR_NOT_OWNER);
}

// A fast holder, then waiters through the daemon: they are served in the order
// they came, the holder's release returns once the first of them has it, and a
// try told of that release meets the new holder, never the old one.
TEST(LockFastPathTest, WaitersOfAFastHolderAreServedInOrder) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = FastSession(d);
  auto observer = d.Session();
  ASSERT_EQ(a->Acquire("q", true, Within()), KV_OK);
  std::vector<std::string> order;
  std::mutex mu;
  std::vector<std::thread> waiters;
  std::vector<std::unique_ptr<kvipc::LockSession>> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(i % 2 == 0 ? FastSession(d) : d.Session());
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&, i] {
      EXPECT_EQ(sessions[size_t(i)]->Acquire("q", true, Within()), KV_OK);
      {
        std::lock_guard<std::mutex> g(mu);
        order.push_back(std::to_string(i));
      }
      EXPECT_EQ(sessions[size_t(i)]->Release("q"), KV_OK);
    });
    ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "q", size_t(i + 1)));
  }
  EXPECT_EQ(a->Release("q"), KV_OK);
  auto d_session = FastSession(d);
  kvStatus tried = d_session->Acquire("q", false);
  if (tried == KV_OK) {
    // All three were served already: only then may the try have it.
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(order.size(), 3u);
    EXPECT_EQ(d_session->Release("q"), KV_OK);
  } else {
    EXPECT_EQ(tried, LOCK_ERROR_BUSY);
  }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2"}));
}

// Released and told, 300 times over, alternating which session goes first: the
// try that follows a release it was told about is never refused.
TEST(LockFastPathTest, ATryAfterAKnownReleaseIsNeverRefused) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = FastSession(d);
  auto b = FastSession(d);
  auto slow = d.Session();
  int refused = 0;
  for (int i = 0; i < 300; ++i) {
    kvipc::LockSession& first = i % 3 == 0 ? *a : i % 3 == 1 ? *b : *slow;
    kvipc::LockSession& then = i % 3 == 0 ? *b : i % 3 == 1 ? *slow : *a;
    ASSERT_EQ(first.Acquire("t", true, Within()), KV_OK);
    ASSERT_EQ(first.Release("t"), KV_OK);
    kvStatus s = then.Acquire("t", false);
    if (s != KV_OK) {
      ++refused;
      continue;
    }
    ASSERT_EQ(then.Release("t"), KV_OK);
  }
  EXPECT_EQ(refused, 0);
}

// A session that goes holding a word: its waiter, or the next owner if nobody
// waited, hears that the lock was abandoned; after that it is a plain lock again.
TEST(LockFastPathTest, AFastHolderThatGoesLeavesItAbandoned) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  for (bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a waiter in line" : "nobody waiting");
    const std::string name = waiting ? "w" : "n";
    auto holder = FastSession(d);
    auto next = FastSession(d);
    auto observer = d.Session();
    ASSERT_EQ(holder->Acquire(name, true, Within()), KV_OK);
    std::thread waiter;
    kvStatus got = KV_OK;
    if (waiting) {
      waiter = std::thread([&] { got = next->Acquire(name, true, Within()); });
      ASSERT_TRUE(kvtest::WaitForWaiters(*observer, name, 1));
    }
    holder->Close();
    if (waiting) {
      waiter.join();
    } else {
      // The daemon has seen the close once a request sent after it is answered.
      ASSERT_TRUE(kvtest::WaitUntil([&] {
        std::vector<kvipc::LockInfo> locks;
        return KV_SUCCEEDED(observer->List(&locks)) && Find(locks, name) == nullptr;
      }));
      got = next->Acquire(name, true, Within());
    }
    EXPECT_EQ(got, KV_LOCK_ABANDONED);
    EXPECT_EQ(next->Release(name), KV_OK);
    EXPECT_EQ(next->Acquire(name, false), KV_OK);
    EXPECT_EQ(next->Release(name), KV_OK);
  }
}

// A subscriber comes while a session holds through its word: from then on the
// daemon sees that holder's release and every grant, as it did without the
// fast path.
TEST(LockFastPathTest, ASubscriberSeesFastHoldersRelease) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = FastSession(d);
  ASSERT_EQ(a->Acquire("o", true, Within()), KV_OK);
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &events), KV_OK);
  std::vector<kvipc::LockEvent> seen;
  ASSERT_EQ(events->Sync(Within(), &seen), KV_OK);
  EXPECT_EQ(a->Release("o"), KV_OK);
  ASSERT_EQ(a->Acquire("o", true, Within()), KV_OK);
  EXPECT_EQ(a->Release("o"), KV_OK);
  ASSERT_EQ(events->Sync(Within(), &seen), KV_OK);
  std::vector<kvipc::LockEventKind> kinds;
  for (const auto& e : seen)
    if (e.name == "o") kinds.push_back(e.kind);
  using K = kvipc::LockEventKind;
  EXPECT_EQ(kinds, (std::vector<K>{K::kGrant, K::kRelease, K::kGrant, K::kRelease}));
}

TEST(LockFastPathTest, ADaemonWithoutTheFastPathServesEveryLockItself) {
  kvipc::DaemonOptions options;
  options.fast_path = false;
  InProcessDaemon d(options);
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Session();
  EXPECT_EQ(a->UseFastPath(), KV_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(a->Acquire("s", true, Within()), KV_OK);
  EXPECT_EQ(a->Release("s"), KV_OK);
}

}  // namespace
