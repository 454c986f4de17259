// The fast path end to end: sessions that take locks in the daemon's shared lock
// table, against a real daemon over a real socket, meeting sessions that go
// through the daemon.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_events.h"
#include "process_ids.h"
#include "table_scribbler.h"

namespace {

using kvipc::WordView;
using kvtest::FastSession;
using kvtest::InProcessDaemon;
using kvtest::Within;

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

// What a process of the same user can do by writing into the table, each as
// docs/architecture.md says it.
TEST(LockFastPathTest, WhatAWriterIntoTheTableCanDo) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TableScribbler scribbler(d);
  ASSERT_TRUE(scribbler.ok());
  kvipc::LockTable& t = scribbler.table();
  auto a = FastSession(d), b = FastSession(d);
  auto observer = d.Session();
  std::vector<kvipc::LockInfo> locks;
  {
    SCOPED_TRACE("a name made to look held by a live session, its tag copied");
    ASSERT_EQ(a->Acquire("a-holds", false), KV_OK);
    const uint64_t tag = t.Word(scribbler.Slot("a-holds"));
    ASSERT_EQ(kvipc::ReadWord(tag).kind, WordView::kHeld) << "the tag is in plain view";
    uint32_t forged = scribbler.Slot("forged");
    ASSERT_TRUE(t.Swap(forged, kvipc::kWordFree, tag));
    EXPECT_EQ(b->Acquire("forged", false), LOCK_ERROR_BUSY);
    ASSERT_EQ(observer->List(&locks), KV_OK);
    const kvipc::LockInfo* l = Find(locks, "forged");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->holder.client_id, a->connection().client_id()) << "listed as A's";
    EXPECT_EQ(a->Release("a-holds"), KV_OK);
  }
  {
    SCOPED_TRACE("a held word freed: two holders");
    ASSERT_EQ(a->Acquire("freed", false), KV_OK);
    t.Exchange(scribbler.Slot("freed"), kvipc::kWordFree);
    EXPECT_EQ(b->Acquire("freed", false), KV_OK) << "B takes what A still holds";
    EXPECT_EQ(b->Release("freed"), KV_OK);
  }
  {
    SCOPED_TRACE("garbage in a word: the name taken over as abandoned");
    uint32_t slot = scribbler.Slot("garbage");
    t.Exchange(slot, 0xDEAD);
    EXPECT_EQ(b->Acquire("garbage", false), KV_LOCK_ABANDONED);
    EXPECT_EQ(b->Release("garbage"), KV_OK);
  }
  {
    SCOPED_TRACE("the observe flag set with nobody watching: locks stay right");
    t.SetObserve(true);
    ASSERT_EQ(a->Acquire("observed", false), KV_OK);
    // Recorded in a's event ring, which the daemon empties: still on the word.
    EXPECT_EQ(kvipc::ReadWord(t.Word(scribbler.Slot("observed"))).kind, WordView::kHeld);
    EXPECT_EQ(b->Acquire("observed", false), LOCK_ERROR_BUSY);
    EXPECT_EQ(a->Release("observed"), KV_OK);
    t.SetObserve(false);
  }
}

// The life word written: a session takes its daemon for gone, leaves the table and
// reconnects to the same daemon, which serves it on; a lock it held through the
// table is told lost.
TEST(LockFastPathTest, AWrittenLifeWordSendsSessionsBackThroughTheDaemon) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TableScribbler scribbler(d);
  ASSERT_TRUE(scribbler.ok());
  auto a = FastSession(d);
  ASSERT_EQ(a->Acquire("held", false), KV_OK);
  ASSERT_EQ(a->Acquire("taken-once", false), KV_OK);
  ASSERT_EQ(a->Release("taken-once"), KV_OK);  // its slot known to A
  const uint32_t before = a->connection().client_id();
  scribbler.WriteLifeWord(0);
  EXPECT_EQ(a->Acquire("taken-once", false), LOCK_ERROR_LOST) << "\"held\" was held in the table";
  EXPECT_NE(a->connection().client_id(), before) << "a new connection";
  EXPECT_EQ(a->Release("held"), LOCK_ERROR_LOST);
  EXPECT_EQ(a->Acquire("taken-once", false), KV_OK) << "served on by the same daemon";
  EXPECT_EQ(a->Release("taken-once"), KV_OK);
}

// A session on the path the table asks for: through the word, or the daemon's.
std::unique_ptr<kvipc::LockSession> PathSession(const InProcessDaemon& d, bool word) {
  kvipc::ConnectOptions o = d.options();
  o.fast_locks = word;
  std::unique_ptr<kvipc::LockSession> s;
  EXPECT_EQ(kvipc::LockSession::Open(o, &s), KV_OK);
  return s;
}

// A contended lock released, and the release told to another thread, which then
// tries: never refused. Each round the lock goes from A to W, who waited for it
// (so W holds a word the daemon wrote, marked contended, and W's release on the
// word's path is recorded in the word with no answer awaited), and W's release is
// told to B's thread. Both paths, and each session on either.
TEST(LockFastPathTest, AContendedReleaseToldToAnotherThreadIsNeverRefused) {
  for (bool word : {true, false}) {
    SCOPED_TRACE(word ? "through the word" : "through the daemon");
    InProcessDaemon d;
    ASSERT_TRUE(d.ok()) << d.why();
    auto a = PathSession(d, word), w = PathSession(d, word), b = PathSession(d, word);
    auto observer = d.Session();
    constexpr int kRounds = 100;
    std::mutex mu;
    std::condition_variable cv;
    int released = 0, tried = 0, refused = 0;
    std::thread thread_b([&] {
      for (int i = 1; i <= kRounds; ++i) {
        std::unique_lock<std::mutex> g(mu);
        cv.wait(g, [&] { return released >= i; });
        g.unlock();
        kvStatus s = b->Acquire("c", false);
        if (s == KV_OK) {
          EXPECT_EQ(b->Release("c"), KV_OK);
        }
        g.lock();
        refused += s == KV_OK ? 0 : 1;
        tried = i;
        cv.notify_all();
      }
    });
    for (int i = 1; i <= kRounds; ++i) {
      ASSERT_EQ(a->Acquire("c", true, Within()), KV_OK);
      kvStatus got = IPC_ERROR_TIMEOUT;
      std::thread waiter([&] { got = w->Acquire("c", true, Within()); });
      ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "c", 1));
      ASSERT_EQ(a->Release("c"), KV_OK);
      waiter.join();
      ASSERT_EQ(got, KV_OK);
      ASSERT_EQ(w->Release("c"), KV_OK);
      std::unique_lock<std::mutex> g(mu);
      released = i;
      cv.notify_all();
      cv.wait(g, [&] { return tried >= i; });
    }
    thread_b.join();
    EXPECT_EQ(refused, 0) << "tries refused after a release they were told of";
  }
}

// Threads that each take one name again and again, as hard as they can, on the
// default path: every acquire is granted (a release that lands while the daemon
// reads the word is still handed on, never left recorded as the releaser's), one
// owner at a time.
TEST(LockFastPathTest, HardContentionHandsEveryReleaseOn) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  constexpr int kThreads = 4, kRounds = 3000;
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  std::atomic<kvStatus> first_failure{KV_OK};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      auto s = PathSession(d, true);
      for (int r = 0; r < kRounds; ++r) {
        kvStatus got = s->Acquire("hard", true, Within());
        if (got != KV_OK) {
          ++failures;
          first_failure = got;
          return;
        }
        if (inside.fetch_add(1) != 0) ++overlaps;
        inside.fetch_sub(1);
        if (s->Release("hard") != KV_OK) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0) << "first failure " << KV_StatusName(first_failure.load());
  EXPECT_EQ(overlaps.load(), 0);
}

// Every grant's token grows per name, whichever path grants it: a fast take, a
// hand-over by the daemon, a grant to a session on the daemon's path; the list
// shows a fast holder's real token.
TEST(LockFastPathTest, TokensGrowPerNameAcrossBothPaths) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto fast = PathSession(d, true), other = PathSession(d, true), slow = PathSession(d, false);
  auto observer = d.Session();
  uint64_t last = 0;
  auto check = [&](kvipc::LockSession& s, const char* how) {
    kvipc::LockGrant g;
    ASSERT_EQ(s.Token("k", &g), KV_OK) << how;
    EXPECT_GT(g.token, last) << how;
    EXPECT_NE(g.generation, 0u) << how;
    last = g.token;
  };
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(fast->Acquire("k", false), KV_OK);
    check(*fast, "taken in the word");
    std::vector<kvipc::LockInfo> locks;
    ASSERT_EQ(observer->List(&locks), KV_OK);
    const kvipc::LockInfo* k = Find(locks, "k");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->token, last) << "the list shows the fast holder's token";
    kvStatus got = IPC_ERROR_TIMEOUT;
    std::thread waiter([&] { got = other->Acquire("k", true, Within()); });
    ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "k", 1));
    ASSERT_EQ(fast->Release("k"), KV_OK);
    waiter.join();
    ASSERT_EQ(got, KV_OK);
    check(*other, "handed over by the daemon");
    ASSERT_EQ(other->Release("k"), KV_OK);
    ASSERT_EQ(slow->Acquire("k", true, Within()), KV_OK);
    check(*slow, "granted on the daemon's path");
    ASSERT_EQ(slow->Release("k"), KV_OK);
  }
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
