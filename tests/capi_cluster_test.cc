// The C API through the shared library, its sessions in a lock cluster of real
// etcd members: chosen by KVIPC_CLUSTER or by URLs, the lock calls, the token as
// the key's revision, a closed holder's lock abandoned, the lease lost with the
// cluster, an interrupted wait.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "capi_shared_story.h"
#include "cluster_fixture.h"
#include "kvipc/kvipc.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

// Checks that lock sessions opened through the C API work the same when an etcd cluster keeps the
// locks. Each fixture test runs against a fresh single member, opens its sessions either from
// KVIPC_CLUSTER or through Open() with the member's URLs and a 1 s lease, and lets two sessions
// contend or takes the cluster away from a holder. Closed objects end the sessions when a test
// leaves early. The environment is shared by the whole process, so TearDown empties KVIPC_CLUSTER.
// The last test needs no etcd and so does without the fixture.
struct CapiClusterTest : kvtest::EtcdTest {
  void SetUp() override {
    // Where etcd is missing this returns from SetUp, so Start is not reached and the test body
    // does not run.
    REQUIRE_ETCD();
    Start(1);
  }
  void TearDown() override { kvtest::SetEnv("KVIPC_CLUSTER", ""); }
  kvipc_session* Open() {
    kvipc_session* s = nullptr;
    // An EXPECT, because an ASSERT cannot return from a function with a result; callers therefore
    // check for null themselves.
    EXPECT_EQ(KVIPC_OK, kvipc_session_open_cluster(etcd.ClientUrls().c_str(), 1, &s))
        << kvipc_last_reason();
    return s;
  }
};

// Closes the session at scope end, also when an ASSERT returns early. Declare it before any
// JoinedThreads: locals die in reverse order, so the threads using the session are joined before
// it closes.
struct Closed {
  kvipc_session* s;
  ~Closed() { kvipc_session_close(s); }
};

TEST_F(CapiClusterTest, TheLockCallsGoToTheClusterWhenKvipcClusterIsSet) {
  kvtest::SetEnv("KVIPC_CLUSTER", etcd.ClientUrls());
  // kvipc_session_open has no TTL parameter, so the lease length comes from the environment. It is
  // emptied again right after the open, since TearDown resets only KVIPC_CLUSTER.
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "1");
  kvipc_session* a = nullptr;
  // No daemon serves this path and none may be started: only the cluster can answer.
  ASSERT_EQ(KVIPC_OK, kvipc_session_open("/nonexistent/none.sock", KVIPC_OPEN_NO_START, &a))
      << kvipc_last_reason();
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "");
  Closed ca{a};
  kvipc_session* b = Open();
  ASSERT_NE(nullptr, b);
  Closed cb{b};

  ASSERT_EQ(KVIPC_OK, kvipc_lock(a, "capi.one"));
  kvipc_grant first{};
  ASSERT_EQ(KVIPC_OK, kvipc_lock_token(a, "capi.one", &first));
  EXPECT_GT(first.token, 0u);
  EXPECT_EQ(0u, first.generation);
  kvipc_grant none{};
  EXPECT_EQ(KVIPC_LOCK_ERROR_NOT_OWNER, kvipc_lock_token(b, "capi.one", &none));

  // The table of refusals while a holds it.
  struct Case {
    kvipc_session* who;
    int timeout_ms;  // -1: trylock
    kvipc_status want;
  } cases[] = {
      {b, -1, KVIPC_LOCK_ERROR_BUSY},          {b, 0, KVIPC_LOCK_ERROR_BUSY},
      {b, 300, KVIPC_IPC_ERROR_TIMEOUT},       {a, -1, KVIPC_LOCK_ERROR_ALREADY_HELD},
      {a, 300, KVIPC_LOCK_ERROR_ALREADY_HELD},
  };
  // A negative timeout selects kvipc_trylock. A timeout of 0 goes to kvipc_lock_timeout yet still
  // answers BUSY, while {b, 300} waits and answers TIMEOUT. The holder gets ALREADY_HELD with or
  // without a timeout.
  for (const Case& c : cases) {
    kvipc_status got = c.timeout_ms < 0
                           ? kvipc_trylock(c.who, "capi.one")
                           : kvipc_lock_timeout(c.who, "capi.one", uint32_t(c.timeout_ms));
    EXPECT_EQ(c.want, got) << "timeout " << c.timeout_ms << ": " << kvipc_status_text(got);
  }
  EXPECT_EQ(KVIPC_LOCK_ERROR_NOT_OWNER, kvipc_unlock(b, "capi.one"));
  EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_lock(b, ""));

  kvipc_party holder{};
  ASSERT_EQ(KVIPC_OK, kvipc_holder(b, "capi.one", &holder));
  EXPECT_EQ(uint32_t(getpid()), holder.process_id);
  EXPECT_EQ(KVIPC_ERROR_NOT_AVAILABLE, kvipc_holder(b, "capi.free", &holder));

  // b waits; the list shows a holding with its token and b in line.
  kvipc_status waited = 0;
  kvtest::JoinedThreads threads;
  // The 20 s limit lets the thread end by itself if a failed assertion skips the unlock below.
  threads.emplace_back([&] { waited = kvipc_lock_timeout(b, "capi.one", 20000); });
  kvipc_list* list = nullptr;
  // Each round frees the list of the round before; the first free gets null, which is allowed. The
  // list of the successful round stays for the checks below.
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    kvipc_list_free(list);
    list = nullptr;
    return kvipc_list_locks(a, &list) == KVIPC_OK && kvipc_list_count(list) == 1 &&
           kvipc_list_waiter_count(list, 0) == 1;
  })) << "b never stood in line";
  EXPECT_STREQ("capi.one", kvipc_list_name(list, 0));
  kvipc_grant listed{};
  ASSERT_EQ(KVIPC_OK, kvipc_list_grant(list, 0, &listed));
  EXPECT_EQ(first.token, listed.token);
  kvipc_party waiter{};
  ASSERT_EQ(KVIPC_OK, kvipc_list_waiter(list, 0, 0, &waiter));
  EXPECT_EQ(uint32_t(getpid()), waiter.process_id);
  kvipc_list_free(list);

  // The unlock has to come before the join, or b would wait out its 20 s. The join also makes it
  // safe to read waited.
  ASSERT_EQ(KVIPC_OK, kvipc_unlock(a, "capi.one"));
  threads[0].join();
  EXPECT_EQ(KVIPC_OK, waited) << kvipc_status_text(waited);
  kvipc_grant second{};
  ASSERT_EQ(KVIPC_OK, kvipc_lock_token(b, "capi.one", &second));
  EXPECT_GT(second.token, first.token);
  EXPECT_EQ(KVIPC_LOCK_ERROR_NOT_OWNER, kvipc_unlock(a, "capi.one"));
  EXPECT_EQ(KVIPC_OK, kvipc_session_service(a));
}

TEST_F(CapiClusterTest, SharedLocksShareAndKeepTheirOrder) {
  kvipc_session *a = Open(), *b = Open(), *c = Open();
  Closed ca{a}, cb{b}, cc{c};
  ASSERT_TRUE(a && b && c);
  kvtest::SharedLockStory(a, b, c, "capi.shared");
}

TEST_F(CapiClusterTest, AClosedHoldersLockGoesToTheNextOwnerAsAbandoned) {
  kvipc_session* a = Open();
  kvipc_session* b = Open();
  ASSERT_TRUE(a && b);
  Closed cb{b};
  ASSERT_EQ(KVIPC_OK, kvipc_lock(a, "capi.left"));
  // Closed while still holding the lock, which is what makes it abandoned. This session has no
  // Closed object, as that would close it a second time.
  kvipc_session_close(a);
  EXPECT_EQ(KVIPC_LOCK_ABANDONED, kvipc_lock_timeout(b, "capi.left", 20000));
}

TEST_F(CapiClusterTest, TheHolderIsToldAtOnceWhenTheLeaseIsLost) {
  kvipc_session* a = Open();
  ASSERT_NE(nullptr, a);
  Closed ca{a};
  ASSERT_EQ(KVIPC_OK, kvipc_lock(a, "capi.kept"));
  EXPECT_EQ(KVIPC_OK, kvipc_session_service(a));
  etcd.Kill(0, SIGKILL);
  // The watch handle becomes readable once the lease is found lost.
  const intptr_t watch = kvipc_session_watch_handle(a);
  ASSERT_NE(watch, -1);
  ASSERT_TRUE(kvtest::WaitForWatchHandle(watch)) << "the lost lease was never signalled";
  EXPECT_EQ(KVIPC_CLUSTER_ERROR_LEASE_LOST, kvipc_session_service(a));
  kvipc_list* lost = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_lost_locks(a, &lost));
  ASSERT_EQ(1u, kvipc_list_count(lost));
  EXPECT_STREQ("capi.kept", kvipc_list_name(lost, 0));
  kvipc_list_free(lost);
  EXPECT_EQ(KVIPC_CLUSTER_ERROR_LEASE_LOST, kvipc_unlock(a, "capi.kept"));
  EXPECT_EQ(KVIPC_OK, kvipc_session_service(a));
  // The next lock takes a new lease, which a stopped cluster cannot grant.
  kvipc_status s = kvipc_trylock(a, "capi.kept");
  EXPECT_TRUE(s == KVIPC_CLUSTER_ERROR_UNREACHABLE || s == KVIPC_IPC_ERROR_TIMEOUT)
      << kvipc_status_name(s);
}

// A try on an open session answers within one attempt bound (half the TTL, 3 s
// at most) when no member answers, not after a TTL of retries.
TEST_F(CapiClusterTest, ATryOnAnOpenSessionAnswersWithinItsAttemptBound) {
  kvipc_session* a = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_session_open_cluster(etcd.ClientUrls().c_str(), 10, &a))
      << kvipc_last_reason();
  Closed ca{a};
  ASSERT_EQ(KVIPC_OK, kvipc_trylock(a, "capi.first"));
  ASSERT_EQ(KVIPC_OK, kvipc_unlock(a, "capi.first"));
  etcd.Kill(0, SIGKILL);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(KVIPC_CLUSTER_ERROR_UNREACHABLE, kvipc_trylock(a, "capi.try")) << kvipc_last_reason();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3 + 1));
}

TEST_F(CapiClusterTest, AnInterruptedWaitReturnsAndTheSessionStaysEnded) {
  kvipc_session* a = Open();
  kvipc_session* b = Open();
  ASSERT_TRUE(a && b);
  Closed ca{a}, cb{b};
  ASSERT_EQ(KVIPC_OK, kvipc_lock(a, "capi.wait"));
  kvipc_status waited = 0;
  kvtest::Latch done;
  kvtest::JoinedThreads threads;
  threads.emplace_back([&] {
    waited = kvipc_lock(b, "capi.wait");
    done.set();
  });
  // Not having returned after 300 ms shows the lock call is blocked, so the interrupt meets a real
  // wait.
  EXPECT_FALSE(done.wait(std::chrono::milliseconds(300)));
  kvipc_session_interrupt(b);
  ASSERT_TRUE(done.wait()) << "the blocked lock did not return";
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, waited);
  // Nobody holds this name, so the refusal comes from the ended session and not from the lock.
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, kvipc_trylock(b, "other"));
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, kvipc_session_service(b));
  kvipc_list* list = nullptr;
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, kvipc_list_locks(b, &list));
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(a, "capi.wait"));
}

TEST(CapiClusterOpenTest, BadClusterSettingsAreRefusedWithAReason) {
  kvtest::SetEnv("KVIPC_CLUSTER", "");
  struct Case {
    const char* members;
    uint32_t ttl;
    kvipc_status want;
  } cases[] = {
      {nullptr, 0, KVIPC_ERROR_INVALID_ARG},  // neither given nor set
      {"ftp://127.0.0.1:1", 0, KVIPC_ERROR_INVALID_ARG},
      {"http://127.0.0.1:1", 3601, KVIPC_ERROR_INVALID_ARG},
      {"http://127.0.0.1:1", 1, KVIPC_CLUSTER_ERROR_UNREACHABLE},  // nobody listens there
  };
  for (const Case& c : cases) {
    // A non-null start value, never dereferenced, proves that a failed open stores null.
    kvipc_session* s = reinterpret_cast<kvipc_session*>(1);
    EXPECT_EQ(c.want, kvipc_session_open_cluster(c.members, c.ttl, &s))
        << (c.members ? c.members : "null") << " " << c.ttl;
    EXPECT_EQ(nullptr, s);
    EXPECT_STRNE("", kvipc_last_reason());
  }
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_session_open_cluster("http://127.0.0.1:1", 1, nullptr));
}

// Holds "p" on a session of `ttl` seconds, then calls kvipc_session_service over
// and over, each time after waiting up to 1 ms for the watch handle. A call after a
// gap longer than the TTL (the process was stopped) must hear the lease lost at
// once: "told" and 0; "acted" and 1 if it said OK.
KV_TEST_HELPER(service_after_pause) {
  const uint32_t ttl = uint32_t(std::stoul(args.at(1)));
  kvipc_session* s = nullptr;
  if (kvipc_session_open_cluster(args.at(0).c_str(), ttl, &s) != KVIPC_OK) return 2;
  // Closed before the process exits, so its renewal thread is not left running.
  Closed closed{s};
  if (kvipc_lock(s, "p") != KVIPC_OK) return 2;
  printf("held\n");
  fflush(stdout);
  pollfd watch = {int(kvipc_session_watch_handle(s)), POLLIN, 0};
  auto last = std::chrono::steady_clock::now();
  while (true) {
    poll(&watch, 1, 1);
    auto now = std::chrono::steady_clock::now();
    bool paused = now - last > std::chrono::seconds(ttl);
    last = now;
    kvipc_status got = kvipc_session_service(s);
    if (got != KVIPC_OK) {
      printf("told\n");
      return 0;
    }
    if (paused) {
      printf("acted\n");
      return 1;
    }
  }
}

TEST_F(CapiClusterTest, AHolderStoppedPastItsTtlHearsItAtItsFirstServiceCall) {
  kvtest::Subprocess holder(kvtest::HelperArgv("service_after_pause", {etcd.ClientUrls(), "2"}));
  ASSERT_TRUE(holder.WaitForOutput("held")) << holder.Stderr();
  kill(holder.pid(), SIGSTOP);
  // The lease has ended in the cluster once another session is granted the lock.
  kvipc_session* next = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_session_open_cluster(etcd.ClientUrls().c_str(), 2, &next));
  Closed cn{next};
  kvipc_status got = kvipc_lock_timeout(next, "p", 20000);
  kill(holder.pid(), SIGCONT);
  EXPECT_EQ(KVIPC_LOCK_ABANDONED, got) << kvipc_status_text(got);
  EXPECT_EQ(holder.Wait(), 0) << holder.Stdout();
  EXPECT_NE(holder.Stdout().find("told"), std::string::npos) << holder.Stdout();
}

}  // namespace
