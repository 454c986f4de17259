// Locks across a daemon's end, with the real daemon as a process of its own and
// sessions that start the next one as clients do.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>

#include "connection.h"
#include "endpoint.h"
#include "hex.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_state.h"
#include "subprocess.h"
#include "test_support.h"
#include "wire.h"

namespace {

using kvipc::LockSession;
using kvtest::Subprocess;

constexpr int kSigTerm = 15;  // on Windows Subprocess::Kill ends the process all the same

// What one side saw, on this process's monotonic clock.
struct Trace {
  std::mutex mu;
  std::vector<std::pair<std::string, kvipc::Clock::time_point>> events;
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    events.emplace_back(what, kvipc::Clock::now());
  }
  kvipc::Clock::time_point At(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    for (const auto& e : events)
      if (e.first == what) return e.second;
    ADD_FAILURE() << "no " << what << " in the trace";
    return {};
  }
};

struct Endpoint {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // What the holders use: a daemon is started when none answers.
  kvipc::ConnectOptions options() const {
    kvipc::ConnectOptions o;
    o.socket_path = socket;
    o.daemon_path = kvtest::Exe("ipc-daemon");
    return o;
  }
  std::unique_ptr<LockSession> Session() const {
    std::unique_ptr<LockSession> s;
    std::string why;
    EXPECT_EQ(KV_OK, LockSession::Open(options(), &s, &why)) << why;
    return s;
  }
  // A daemon at this socket, once it serves (none, with a failure recorded, when
  // it does not), so that no session starts one of its own.
  std::unique_ptr<Subprocess> StartDaemon() const {
    auto d = std::make_unique<Subprocess>(
        std::vector<std::string>{kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
    if (!kvtest::WaitUntil([&] { return d->Stderr().find("serving at") != std::string::npos; })) {
      ADD_FAILURE() << "the daemon does not serve: " << d->Stderr();
      return nullptr;
    }
    return d;
  }
  // Stops the daemon serving now (one the sessions started), and waits for its end.
  void StopDaemon() const {
    std::unique_ptr<kvipc::Connection> c;
    if (KV_FAILED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &c))) return;
    uint32_t pid = c->daemon_pid();
    std::string stop = kvipc::EncodeControl(kvipc::kOpStop);
    c->Send(kvipc::kDaemonTarget, stop.data(), uint32_t(stop.size()));
    EXPECT_TRUE(kvtest::WaitUntil([&] { return !kvtest::ProcessAlive(int(pid)); }));
  }
};

TEST(LockRestartTest, HolderReclaimsWaiterQueuesAgainAndNoInstantHasTwoOwners) {
  // The daemon killed, stopped in order by a signal, or stopped by `ipcctl stop
  // --force` with the lock held: the same for the holders every way.
  constexpr int kForcedStop = 0;
  for (int sig : {kvtest::kSigKill, kSigTerm, kForcedStop}) {
    SCOPED_TRACE(sig == kForcedStop ? std::string("ipcctl stop --force")
                                    : "signal " + std::to_string(sig));
    Endpoint at;
    auto first = at.StartDaemon();
    ASSERT_TRUE(first);
    auto a = at.Session(), b = at.Session(), observer = at.Session();
    ASSERT_TRUE(a && b && observer);
    const uint32_t first_pid = a->connection().daemon_pid();
    Trace trace_a, trace_b;
    ASSERT_EQ(KV_OK, a->Acquire("X", false));
    trace_a.Add("acquired");
    kvipc::LockGrant before;
    ASSERT_EQ(KV_OK, a->Token("X", &before));
    auto waited = std::async(std::launch::async, [&] {
      kvStatus s = b->Acquire("X", true, kvtest::Within());
      trace_b.Add("acquired");
      if (KV_FAILED(s)) ADD_FAILURE() << "the waiter's acquire: " << KV_StatusMessage(s);
      return s;
    });
    ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "X", 1));

    if (sig == kForcedStop) {
      Subprocess::Options o;
      o.env = {std::string(kvipc::kSocketEnv) + "=" + at.socket};
      Subprocess stop({kvtest::Exe("ipcctl"), "stop", "--force"}, o);
      ASSERT_EQ(0, stop.Wait()) << stop.Stderr();
    } else {
      first->Kill(sig);
    }
    first->Wait();
    // The waiter's blocked acquire reconnects at once (starting the next daemon)
    // and queues again. The holder has not reclaimed yet: the new daemon keeps "X"
    // for it, so the waiter waits, and the list shows "X" kept, not held.
    std::vector<kvipc::LockInfo> locks;
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      return KV_SUCCEEDED(observer->List(&locks)) && locks.size() == 1 &&
             (locks[0].held || locks[0].waiters.size() == 1);
    }));
    ASSERT_FALSE(locks[0].held) << "granted while its holder could still reclaim it, to client "
                                << locks[0].holder.client_id << " with token " << locks[0].token
                                << " (the holder's was " << before.token << ")";
    EXPECT_EQ(before.token, locks[0].token);
    // The holder waits for nothing here, so it asks its session to look: it
    // reconnects and reclaims "X" with its grant.
    ASSERT_EQ(KV_OK, a->Service());
    EXPECT_NE(first_pid, a->connection().daemon_pid()) << "a new daemon";
    kvipc::LockGrant after;
    ASSERT_EQ(KV_OK, a->Token("X", &after));
    EXPECT_EQ(before.token, after.token);
    EXPECT_EQ(before.generation, after.generation);
    // The waiter queued again at the new daemon, behind the holder.
    ASSERT_EQ(KV_OK, observer->List(&locks));
    ASSERT_EQ(1u, locks.size());
    EXPECT_EQ(a->connection().client_id(), locks[0].holder.client_id);
    EXPECT_EQ(after.token, locks[0].token);
    EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::seconds(0)));

    trace_a.Add("releasing");
    ASSERT_EQ(KV_OK, a->Release("X"));
    trace_a.Add("released");
    EXPECT_EQ(KV_OK, waited.get()) << "the waiter gets it once the holder let go";
    // Both sides' traces: the waiter's grant came after the holder let go.
    EXPECT_LT(trace_a.At("acquired"), trace_a.At("releasing"));
    EXPECT_LT(trace_a.At("releasing"), trace_b.At("acquired"));
    kvipc::LockGrant next;
    ASSERT_EQ(KV_OK, b->Token("X", &next));
    EXPECT_GT(next.token, after.token) << "tokens go on counting across the restart";
    EXPECT_EQ(KV_OK, b->Release("X"));
    a.reset();
    b.reset();
    observer.reset();
    at.StopDaemon();
  }
}

// A session that took locks through the daemon's shared table, its daemon killed
// outright: the session's next call, an acquire or a release, never takes or gives
// back a lock in the dead table. It reconnects, reclaims what it held there, and
// the call goes to the next daemon, which kept every name for the session until
// it came back.
TEST(LockRestartTest, NoLockIsTakenOrGivenBackInADeadDaemonsTable) {
  for (bool acquire_first : {true, false}) {
    SCOPED_TRACE(acquire_first ? "an acquire first" : "a release first");
    Endpoint at;
    auto first = at.StartDaemon();
    ASSERT_TRUE(first);
    auto a = at.Session();
    ASSERT_TRUE(a);
    ASSERT_EQ(KV_OK, a->UseFastPath());
    // "x" taken and given back through its word (its slot is known), "y" held so.
    ASSERT_EQ(KV_OK, a->Acquire("x", false));
    ASSERT_EQ(KV_OK, a->Release("x"));
    ASSERT_EQ(KV_OK, a->Acquire("y", false));
    first->Kill(kvtest::kSigKill);
    first->Wait();
    auto b = at.Session();  // starts the next daemon
    ASSERT_TRUE(b);
    EXPECT_EQ(LOCK_ERROR_BUSY, b->Acquire("x", false)) << "A may hold any name until it is back";
    if (acquire_first)
      EXPECT_EQ(KV_OK, a->Acquire("x", false)) << "from the next daemon, after y's reclaim";
    else
      EXPECT_EQ(KV_OK, a->Release("y")) << "given back to the next daemon, after its reclaim";
    EXPECT_NE(a->connection().daemon_pid(), 0u);
    std::vector<kvipc::LockInfo> locks;
    ASSERT_EQ(KV_OK, b->List(&locks));
    ASSERT_EQ(acquire_first ? 2u : 0u, locks.size());
    for (const auto& l : locks)
      EXPECT_EQ(a->connection().client_id(), l.holder.client_id) << l.name;
    const kvStatus free_now = acquire_first ? LOCK_ERROR_BUSY : KV_OK;
    EXPECT_EQ(free_now, b->Acquire("x", false)) << "A is back: the grace is over";
    EXPECT_EQ(free_now, b->Acquire("y", false));
    a.reset();
    b.reset();
    at.StopDaemon();
  }
}

// Whether the journal at `at` shows `name` held through the daemon.
bool JournalShows(const Endpoint& at, const std::string& name) {
  const std::string journal = kvipc::LockStatePath(kvipc::ResolveEndpoint(at.socket).lock_file);
  return kvtest::ReadFile(journal).find(" " + kvipc::HexEncode(name) + "\n") != std::string::npos;
}

TEST(LockRestartTest, FastHoldersReclaimTheirGrantsAndTheGraceEndsOnceEveryoneIsBack) {
  // A and B hold locks through the shared table, which no journal line shows; C
  // uses the table too but holds nothing. The daemon is killed: the next one
  // keeps every name for the three until they are back, takes A's and B's
  // reclaims with their grants, and ends its grace once all three came back.
  Endpoint at;
  auto first = at.StartDaemon();
  ASSERT_TRUE(first);
  auto a = at.Session(), b = at.Session(), c = at.Session(), observer = at.Session();
  ASSERT_TRUE(a && b && c && observer);
  for (LockSession* s : {a.get(), b.get(), c.get()}) ASSERT_EQ(KV_OK, s->UseFastPath());
  ASSERT_EQ(KV_OK, a->Acquire("x", false));
  ASSERT_EQ(KV_OK, b->Acquire("y", false));
  kvipc::LockGrant ga, gb;
  ASSERT_EQ(KV_OK, a->Token("x", &ga));
  ASSERT_EQ(KV_OK, b->Token("y", &gb));
  ASSERT_FALSE(JournalShows(at, "x") || JournalShows(at, "y")) << "taken through their words";
  first->Kill(kvtest::kSigKill);
  first->Wait();
  auto second = at.StartDaemon();
  ASSERT_TRUE(second);

  EXPECT_EQ(LOCK_ERROR_BUSY, observer->Acquire("free", false)) << "any name may be held";
  // C comes back (holding nothing) and waits for x.
  auto waited =
      std::async(std::launch::async, [&] { return c->Acquire("x", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "x", 1));
  ASSERT_EQ(KV_OK, a->Service()) << "A reconnects and reclaims x";
  kvipc::LockGrant back;
  ASSERT_EQ(KV_OK, a->Token("x", &back));
  EXPECT_EQ(ga.token, back.token);
  EXPECT_EQ(ga.generation, back.generation);
  EXPECT_EQ(LOCK_ERROR_BUSY, observer->Acquire("free", false)) << "B is not back yet";
  ASSERT_EQ(KV_OK, b->Service()) << "B reconnects and reclaims y";
  ASSERT_EQ(KV_OK, b->Token("y", &back));
  EXPECT_EQ(gb.token, back.token);
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return second->Stderr().find("every session of the shared table came back") !=
           std::string::npos;
  })) << second->Stderr();
  EXPECT_EQ(KV_OK, observer->Acquire("free", false)) << "the grace is over";
  EXPECT_EQ(KV_OK, observer->Release("free"));
  EXPECT_EQ(LOCK_ERROR_BUSY, observer->Acquire("y", false)) << "B's";
  EXPECT_EQ(std::future_status::timeout, waited.wait_for(std::chrono::seconds(0)))
      << "x is A's again";
  ASSERT_EQ(KV_OK, a->Release("x"));
  EXPECT_EQ(KV_OK, waited.get()) << "C gets x once A let go";
  kvipc::LockGrant next;
  ASSERT_EQ(KV_OK, c->Token("x", &next));
  EXPECT_GT(next.token, ga.token);
  EXPECT_EQ(KV_OK, c->Release("x"));
  EXPECT_EQ(KV_OK, b->Release("y"));
  a.reset();
  b.reset();
  c.reset();
  observer.reset();
  at.StopDaemon();
}

TEST(LockRestartTest, AnOrderlyStopLeavesTheNextDaemonWaitingOnlyForSessionsThatHold) {
  // Sessions of the shared table, one holding "x" through its word, the daemon
  // stopped in order (forced, as it has a holder), or with nobody holding: the
  // next daemon waits for the holder alone, and with no holder for nobody.
  for (bool holder : {true, false}) {
    SCOPED_TRACE(holder ? "a holder" : "nobody holds");
    Endpoint at;
    auto first = at.StartDaemon();
    ASSERT_TRUE(first);
    auto a = at.Session(), idle = at.Session(), other = at.Session();
    ASSERT_TRUE(a && idle && other);
    for (LockSession* s : {a.get(), idle.get()}) ASSERT_EQ(KV_OK, s->UseFastPath());
    ASSERT_EQ(KV_OK, idle->Acquire("y", false));
    ASSERT_EQ(KV_OK, idle->Release("y"));
    if (holder) {
      ASSERT_EQ(KV_OK, a->Acquire("x", false));
    }
    Subprocess::Options o;
    o.env = {std::string(kvipc::kSocketEnv) + "=" + at.socket};
    Subprocess stop({kvtest::Exe("ipcctl"), "stop", "--force"}, o);
    ASSERT_EQ(0, stop.Wait()) << stop.Stderr();
    first->Wait();
    auto second = at.StartDaemon();
    ASSERT_TRUE(second);
    if (holder) {
      EXPECT_EQ(LOCK_ERROR_BUSY, other->Acquire("z", false)) << "the holder may hold any name";
      ASSERT_EQ(KV_OK, a->Service()) << "the holder reclaims x";
      ASSERT_TRUE(kvtest::WaitUntil([&] {
        return second->Stderr().find("every session of the shared table came back") !=
               std::string::npos;
      })) << second->Stderr();
    }
    EXPECT_EQ(KV_OK, other->Acquire("z", false)) << "nobody else is waited for";
    EXPECT_EQ(holder ? LOCK_ERROR_BUSY : KV_OK, other->Acquire("x", false));
    a.reset();
    idle.reset();
    other.reset();
    at.StopDaemon();
  }
}

TEST(LockRestartTest, AFastHolderThatDoesNotComeBackLeavesItsLockAbandonedAfterTheGrace) {
  Endpoint at;
  auto first = at.StartDaemon();
  ASSERT_TRUE(first);
  auto a = at.Session(), waiter = at.Session(), observer = at.Session();
  ASSERT_TRUE(a && waiter && observer);
  ASSERT_EQ(KV_OK, a->UseFastPath());
  ASSERT_EQ(KV_OK, a->Acquire("x", false));
  first->Kill(kvtest::kSigKill);
  first->Wait();
  auto second = at.StartDaemon();
  ASSERT_TRUE(second);
  // A stays away: the waiter waits through the whole grace, then hears that x's
  // holder may have gone holding it.
  auto waited =
      std::async(std::launch::async, [&] { return waiter->Acquire("x", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "x", 1));
  EXPECT_EQ(KV_LOCK_ABANDONED, waited.get());
  EXPECT_NE(std::string::npos, second->Stderr().find("lock grace over: ")) << second->Stderr();
  EXPECT_EQ(LOCK_ERROR_LOST, a->Release("x")) << "back after the grace: too late";
  EXPECT_EQ(KV_OK, waiter->Release("x"));
  a.reset();
  waiter.reset();
  observer.reset();
  at.StopDaemon();
}

TEST(LockRestartTest, HolderBlockedOnAnotherLockIsToldAtOnceWhenItsLockIsLost) {
  // Nothing may start another daemon here: the lock held cannot be kept, and the
  // call its holder is blocked in (waiting for another lock) returns to say so.
  Endpoint at;
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", at.socket, "--no-module-dir"});
  std::unique_ptr<LockSession> holder, other, observer;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(LockSession::Open(kvipc::RunningDaemonAt(at.socket), &observer));
  }));
  ASSERT_EQ(KV_OK, LockSession::Open(kvipc::RunningDaemonAt(at.socket), &holder));
  ASSERT_EQ(KV_OK, LockSession::Open(kvipc::RunningDaemonAt(at.socket), &other));
  ASSERT_EQ(KV_OK, holder->Acquire("P", false));
  ASSERT_EQ(KV_OK, other->Acquire("Q", false));
  auto blocked =
      std::async(std::launch::async, [&] { return holder->Acquire("Q", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "Q", 1));
  daemon.Kill(kvtest::kSigKill);
  daemon.Wait();
  EXPECT_EQ(LOCK_ERROR_LOST, blocked.get());
  EXPECT_EQ(std::vector<std::string>{"P"}, holder->Lost());
  EXPECT_EQ(LOCK_ERROR_LOST, holder->Release("P"));
  EXPECT_TRUE(holder->Lost().empty()) << "told once";
  // A holder waiting for nothing hears of it when its session is serviced.
  EXPECT_EQ(LOCK_ERROR_LOST, other->Service());
  EXPECT_EQ(std::vector<std::string>{"Q"}, other->Lost());
}

}  // namespace

TEST(LockRestartTest, TokensGoUpAcrossAKilledDaemonWhetherItsJournalIsKeptOrLost) {
  // Two locks held, the later one given back, the daemon killed: the earlier one is
  // reclaimed (when the journal is kept), and the next grant of the later one has
  // a larger token than any before, also when the journal was lost.
  for (bool lost : {false, true}) {
    SCOPED_TRACE(lost ? "journal lost" : "journal kept");
    Endpoint at;
    auto first = at.StartDaemon();
    ASSERT_TRUE(first);
    auto a = at.Session();
    ASSERT_TRUE(a);
    kvipc::LockGrant earlier, later;
    ASSERT_EQ(KV_OK, a->Acquire("earlier", false));
    ASSERT_EQ(KV_OK, a->Token("earlier", &earlier));
    ASSERT_EQ(KV_OK, a->Acquire("later", false));
    ASSERT_EQ(KV_OK, a->Token("later", &later));
    ASSERT_EQ(KV_OK, a->Release("later"));
    // Killed once the journal does not show "later" held (a release through the
    // daemon writes that at the end of the turn: killed before, "later" would be
    // kept for a reclaim, then abandoned; one through its word writes nothing).
    const std::string journal = kvipc::LockStatePath(kvipc::ResolveEndpoint(at.socket).lock_file);
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      const kvipc::LockState kept = kvipc::LoadLockState(journal);
      return kept.readable && std::none_of(kept.held.begin(), kept.held.end(),
                                           [](const auto& h) { return h.name == "later"; });
    })) << "the journal at "
        << journal << ": " << kvtest::ReadFile(journal);
    first->Kill(kvtest::kSigKill);
    first->Wait();
    if (lost) {
      ASSERT_EQ(0, std::remove(journal.c_str()));
    }
    auto second = at.StartDaemon();
    ASSERT_TRUE(second);
    // The session reconnects and reclaims what it holds.
    a->Service();
    kvipc::LockGrant back;
    EXPECT_EQ(!lost, KV_SUCCEEDED(a->Token("earlier", &back)))
        << "reclaimed only from a kept journal";
    ASSERT_EQ(KV_OK, a->Acquire("later", false));
    kvipc::LockGrant next;
    ASSERT_EQ(KV_OK, a->Token("later", &next));
    EXPECT_GT(next.token, later.token) << "the next grant of the later one";
    EXPECT_GT(next.token, earlier.token);
    a.reset();
    at.StopDaemon();
    second->Wait();
  }
}
