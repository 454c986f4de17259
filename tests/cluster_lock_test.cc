// The lock cluster backend against real etcd processes started for each test.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "cluster_fixture.h"
#include "cluster_keys.h"
#include "cluster_session.h"
#include "etcd_process.h"
#include "orrimax_services.h"
#include "subprocess.h"
#include "test_support.h"
#include "thread_cluster_lock.h"

namespace {

using kvcluster::ClusterConfig;
using kvcluster::ClusterSession;
using kvcluster::EtcdProcesses;
using kvcluster::Json;
using kvtest::Config;
using kvtest::EtcdTest;
using kvtest::In;
using kvtest::Open;
using kvtest::Subprocess;

// How many stand in the line of `name` (holder included), as the cluster lists it.
size_t LineLength(const ClusterConfig& config, const std::string& name) {
  // A listing that fails gives 0, the same as a name the cluster does not list.
  std::vector<kvcluster::ClusterLock> locks;
  if (KV_FAILED(kvcluster::ListClusterLocks(config, In(5000), &locks))) return 0;
  for (const auto& l : locks)
    if (l.name == name) return l.line.size();
  return 0;
}

// The length must equal n exactly. A line that grows or shrinks past n between two looks is
// missed, so tests bring it to n and hold it there.
bool WaitForLine(const ClusterConfig& config, const std::string& name, size_t n) {
  return kvtest::WaitUntil([&] { return LineLength(config, name) == n; });
}

// How many of the line of `name` hold it, as the cluster lists it.
size_t Holders(const ClusterConfig& config, const std::string& name) {
  std::vector<kvcluster::ClusterLock> locks;
  if (KV_FAILED(kvcluster::ListClusterLocks(config, In(5000), &locks))) return 0;
  for (const auto& l : locks)
    if (l.name == name) return l.holders;
  return 0;
}

// --- one member: the semantics as a table ----------------------------------------

// One step of a case: who (session 0-3) does what, and the status it must get.
// kStart begins a wait (shared with kStartShared) on a thread of its own, with a
// deadline of 10 s; kJoin waits for it to end with `expect`.
enum Op { kTry, kTryShared, kWaitMs, kRelease, kLineIs, kHoldersAre, kStart, kStartShared, kJoin };
struct Step {
  int who;
  Op op;
  const char* name;
  kvStatus expect;
  int arg = 0;  // kWaitMs: the deadline in ms; kLineIs, kHoldersAre: the count
};
struct Case {
  const char* what;
  std::vector<Step> steps;
};

const Case kCases[] = {
    {"one owner: a held lock is refused to another and free again after the release",
     {{0, kTry, "x", KV_OK},
      {1, kTry, "x", LOCK_ERROR_BUSY},
      {1, kWaitMs, "x", IPC_ERROR_TIMEOUT, 200},
      {0, kRelease, "x", KV_OK},
      {1, kTry, "x", KV_OK},
      {0, kTry, "x", LOCK_ERROR_BUSY},
      {1, kRelease, "x", KV_OK}}},
    {"try: free, held by self, bad names, releases of what is not held",
     {{0, kTry, "a/b c\xff", KV_OK},
      {0, kTry, "a/b c\xff", LOCK_ERROR_ALREADY_HELD},
      {0, kRelease, "other", LOCK_ERROR_NOT_OWNER},
      {1, kRelease, "a/b c\xff", LOCK_ERROR_NOT_OWNER},
      {0, kTry, "", LOCK_ERROR_BAD_NAME},
      {0, kRelease, "", LOCK_ERROR_BAD_NAME},
      {0, kRelease, "a/b c\xff", KV_OK},
      {0, kRelease, "a/b c\xff", LOCK_ERROR_NOT_OWNER}}},
    {"names that escape alike stay apart ('/', '%' and the prefix of another)",
     {{0, kTry, "a", KV_OK},
      {1, kTry, "a/q", KV_OK},
      {2, kTry, "a%2F", KV_OK},
      {1, kTry, "a", LOCK_ERROR_BUSY},
      {0, kLineIs, "a", KV_OK, 1},
      {0, kLineIs, "a/q", KV_OK, 1}}},
    {"deadline: a wait that times out leaves the line, and blocks nobody after",
     {{0, kTry, "d", KV_OK},
      {1, kWaitMs, "d", IPC_ERROR_TIMEOUT, 300},
      {0, kLineIs, "d", KV_OK, 1},
      {0, kRelease, "d", KV_OK},
      {2, kTry, "d", KV_OK},
      {2, kRelease, "d", KV_OK},
      {1, kWaitMs, "d", KV_OK, 5000}}},
    {"shared: holders share it, a try of the other mode is refused, and an exclusive "
     "waiter keeps every later shared one waiting behind it",
     {{0, kTryShared, "r", KV_OK},
      {1, kTryShared, "r", KV_OK},
      {0, kHoldersAre, "r", KV_OK, 2},
      {2, kTry, "r", LOCK_ERROR_BUSY},
      {2, kStart, "r", KV_OK},
      {0, kLineIs, "r", KV_OK, 3},
      {3, kTryShared, "r", LOCK_ERROR_BUSY},
      {3, kStartShared, "r", KV_OK},
      {0, kLineIs, "r", KV_OK, 4},
      {0, kRelease, "r", KV_OK},
      {0, kHoldersAre, "r", KV_OK, 1},
      {1, kRelease, "r", KV_OK},
      {2, kJoin, "r", KV_OK},
      {0, kHoldersAre, "r", KV_OK, 1},
      {1, kTryShared, "r", LOCK_ERROR_BUSY},
      {2, kRelease, "r", KV_OK},
      {3, kJoin, "r", KV_OK},
      {3, kRelease, "r", KV_OK}}},
    {"shared: an exclusive release grants every shared waiter behind it at once",
     {{0, kTry, "m", KV_OK},
      {1, kStartShared, "m", KV_OK},
      {2, kStartShared, "m", KV_OK},
      {0, kLineIs, "m", KV_OK, 3},
      {3, kStart, "m", KV_OK},
      {0, kLineIs, "m", KV_OK, 4},
      {0, kRelease, "m", KV_OK},
      {1, kJoin, "m", KV_OK},
      {2, kJoin, "m", KV_OK},
      {0, kHoldersAre, "m", KV_OK, 2},
      {2, kRelease, "m", KV_OK},
      {1, kRelease, "m", KV_OK},
      {3, kJoin, "m", KV_OK},
      {3, kRelease, "m", KV_OK}}},
    {"a clean release hands on a plain grant, not an abandoned one",
     {{0, kWaitMs, "c", KV_OK, 5000},
      {0, kRelease, "c", KV_OK},
      {1, kWaitMs, "c", KV_OK, 5000},
      {1, kRelease, "c", KV_OK},
      {0, kLineIs, "c", KV_OK, 0}}},
};

// gtest finds this overload by the type's namespace and prints the case's text instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

// EtcdTest already is a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class ClusterSemantics : public EtcdTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ClusterSemantics, Steps) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  std::unique_ptr<ClusterSession> s[4] = {Open(config), Open(config), Open(config), Open(config)};
  std::atomic<kvStatus> waited[4];
  int64_t waited_token[4] = {};
  kvtest::JoinedThreads waits;
  waits.reserve(8);  // wait_of points into it
  std::thread* wait_of[4] = {};
  std::map<std::string, int64_t> last_token;
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n));
    kvStatus got = KV_OK;
    int64_t token = 0;
    switch (step.op) {
      case kTry:
      case kTryShared:
        got = s[step.who]->Acquire(step.name, false, kvipc::kNoDeadline, &token, nullptr,
                                   step.op == kTryShared);
        break;
      case kStart:
      case kStartShared: {
        const bool shared = step.op == kStartShared;
        const std::string name = step.name;
        ClusterSession* session = s[step.who].get();
        std::atomic<kvStatus>* result = &waited[step.who];
        int64_t* result_token = &waited_token[step.who];
        const size_t before = LineLength(config, name);
        waits.emplace_back([=] {
          *result = session->Acquire(name, true, In(10000), result_token, nullptr, shared);
        });
        wait_of[step.who] = &waits.back();
        // Started once its key stands in the line, so that the order of a case's
        // waiters is the order of its steps.
        EXPECT_TRUE(WaitForLine(config, name, before + 1)) << "the wait never joined the line";
        break;
      }
      case kJoin:
        ASSERT_NE(wait_of[step.who], nullptr) << "no wait was started";
        wait_of[step.who]->join();
        got = waited[step.who];
        token = waited_token[step.who];
        break;
      case kHoldersAre:
        EXPECT_EQ(Holders(config, step.name), size_t(step.arg));
        break;
      case kWaitMs:
        got = s[step.who]->Acquire(step.name, true, In(step.arg), &token);
        break;
      case kRelease:
        got = s[step.who]->Release(step.name);
        break;
      case kLineIs:
        EXPECT_EQ(LineLength(config, step.name), size_t(step.arg));
        break;
    }
    EXPECT_EQ(got, step.expect) << std::hex << got;
    if (token != 0) {  // the fencing token grows with every grant of a name
      EXPECT_GT(token, last_token[step.name]);
      last_token[step.name] = token;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ClusterSemantics, ::testing::ValuesIn(kCases));

TEST_F(EtcdTest, WaitersAreGrantedInTheOrderTheyCame) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  auto holder = Open(config);
  ASSERT_EQ(holder->Acquire("f", false), KV_OK);
  // Guards `order`, which all the waiter threads append to.
  std::mutex mu;
  std::vector<int> order;
  kvtest::JoinedThreads waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto s = Open(config);
      kvStatus got = s->Acquire("f", true, In(20000));
      {
        // The place is noted before the release. The next waiter cannot be granted until then, so
        // the order of the entries is the order of the grants and not that of thread scheduling.
        std::lock_guard<std::mutex> g(mu);
        order.push_back(KV_SUCCEEDED(got) ? i : -1);
      }
      EXPECT_EQ(s->Release("f"), KV_OK);
    });
    // The next comes only once this one stands in line.
    ASSERT_TRUE(WaitForLine(config, "f", size_t(i + 2)));
  }
  // This starts the chain: each waiter's own release lets the next one in, so the joins below end
  // only if every handover works.
  EXPECT_EQ(holder->Release("f"), KV_OK);
  for (auto& t : waiters) t.join();
  // A waiter whose Acquire failed leaves -1, so a failure shows here as well as a wrong order.
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

// Holds a lock on a lease of `ttl` seconds and says so, then waits to be killed.
KV_TEST_HELPER(hold_cluster_lock) {
  // Takes the member URLs, the TTL in seconds and the lock's name. Exits with 2 for URLs that do
  // not parse and 3 for a session that does not open.
  ClusterConfig config;
  if (KV_FAILED(kvcluster::ParseClusterMembers(args.at(0), &config.members, nullptr))) return 2;
  config.ttl = std::chrono::seconds(std::stoi(args.at(1)));
  std::unique_ptr<ClusterSession> s;
  std::string why;
  if (KV_FAILED(ClusterSession::Open(config, &s, &why))) {
    fprintf(stderr, "%s\n", why.c_str());
    return 3;
  }
  int64_t token = 0;
  kvStatus got = s->Acquire(args.at(2), true, kvipc::kNoDeadline, &token);
  printf("held %s %lld\n", KV_SUCCEEDED(got) ? "yes" : "no", static_cast<long long>(token));
  // Output to a pipe is buffered in full, and this process never reaches a normal exit; without
  // the flush the parent would wait in vain for the line.
  fflush(stdout);
  // SIGKILL ends the process here without running any destructor, so nothing is released and only
  // the lease's expiry can free the lock.
  pause();
  return 0;
}

TEST_F(EtcdTest, AKilledHoldersLeaseExpiresIntoTheNextOwnerAsAbandoned) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  // A TTL of one second keeps the wait for the expiry short.
  Subprocess holder(kvtest::HelperArgv("hold_cluster_lock", {etcd.ClientUrls(), "1", "k"}));
  ASSERT_TRUE(holder.WaitForOutput("held yes")) << holder.Stderr();
  // The helper prints a line such as "held yes 42"; skipping the first nine characters leaves the
  // number, and stoll stops at the line end.
  int64_t dead_token = std::stoll(holder.Stdout().substr(strlen("held yes ")));
  auto next = Open(config);
  // Starts as an error that the test does not expect, so a result never stored cannot pass for a
  // grant.
  std::atomic<kvStatus> got{KV_ERROR_NOT_AVAILABLE};
  int64_t token = 0;
  kvtest::Latch granted;
  kvtest::JoinedThreads waiter;
  waiter.emplace_back([&] {
    got = next->Acquire("k", true, In(20000), &token);
    granted.set();
  });
  // The waiter has to stand in line before the kill. Otherwise this would test an owner who came
  // after the expiry, which is the next test's case.
  ASSERT_TRUE(WaitForLine(config, "k", 2));
  holder.Kill(SIGKILL);
  holder.Wait();
  ASSERT_TRUE(granted.wait());
  // `token` is a plain integer written by the other thread, so it is read only after the join.
  waiter[0].join();
  EXPECT_EQ(got.load(), KV_LOCK_ABANDONED);
  EXPECT_GT(token, dead_token);
  // A clean release after that: the next grant is plain again.
  EXPECT_EQ(next->Release("k"), KV_OK);
  // Another session must get KV_OK here: the abandoned mark was used up by the grant before and is
  // not passed on after a proper release.
  auto third = Open(config);
  EXPECT_EQ(third->Acquire("k", false), KV_OK);
}

// A holder granted by the hand-over (from its watch) records its grant just
// after, so that its death with nobody behind it still reaches the next owner.
TEST_F(EtcdTest, AHolderGrantedByTheHandOverThatDiesIsAbandonedForTheNextOwner) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  auto first = Open(config);
  ASSERT_EQ(first->Acquire("h", false), KV_OK);
  Subprocess holder(kvtest::HelperArgv("hold_cluster_lock", {etcd.ClientUrls(), "1", "h"}));
  ASSERT_TRUE(WaitForLine(config, "h", 2));
  ASSERT_EQ(first->Release("h"), KV_OK);
  ASSERT_TRUE(holder.WaitForOutput("held yes")) << holder.Stderr();
  // The record names the holder's key once its session's thread has written it.
  kvcluster::EtcdClient client(config.members);
  auto recorded = [&] {
    Json reply;
    const Json get = {{"key", kvcluster::Base64(kvcluster::RecordKey("h"))}};
    if (KV_FAILED(client.Call("/v3/kv/range", get, In(5000), &reply, nullptr)) ||
        !reply.contains("kvs") || reply["kvs"].empty())
      return false;
    Json record = Json::parse(kvcluster::Bytes(reply["kvs"][0], "value"), nullptr, false);
    return record.is_object() && record.value("key", "").find("/kvipc/locks/h/") == 0;
  };
  EXPECT_TRUE(kvtest::WaitUntil(recorded)) << "the hand-over's grant was never recorded";
  holder.Kill(SIGKILL);
  holder.Wait();
  ASSERT_TRUE(WaitForLine(config, "h", 0));  // the lease has expired
  auto next = Open(config);
  EXPECT_EQ(next->Acquire("h", false), KV_LOCK_ABANDONED);
}

TEST_F(EtcdTest, AKilledHoldersLockIsAbandonedForAnOwnerWhoCameLater) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  Subprocess holder(kvtest::HelperArgv("hold_cluster_lock", {etcd.ClientUrls(), "1", "late"}));
  ASSERT_TRUE(holder.WaitForOutput("held yes")) << holder.Stderr();
  holder.Kill(SIGKILL);
  holder.Wait();
  // Here the line empties before anyone else asks, so the news of the dead holder has to outlast
  // its place in the line.
  ASSERT_TRUE(WaitForLine(config, "late", 0));  // the lease has expired
  auto later = Open(config);
  EXPECT_EQ(later->Acquire("late", false), KV_LOCK_ABANDONED);
}

// --- the cluster going away under a holder ---------------------------------------

TEST_F(EtcdTest, TheHolderIsToldAtOnceWhenTheClusterStops) {
  REQUIRE_ETCD();
  Start(1);
  auto s = Open(Config(etcd));
  kvtest::Latch told;
  std::atomic<kvStatus> status{KV_OK};
  s->OnLost([&](kvStatus st, const std::string&) {
    // The status is stored before the latch is set, so the test thread finds it in place once its
    // wait returns.
    status = st;
    told.set();
  });
  ASSERT_EQ(s->Acquire("h", false), KV_OK);
  etcd.Kill(0, SIGKILL);
  ASSERT_TRUE(told.wait());
  EXPECT_EQ(status.load(), CLUSTER_ERROR_LEASE_LOST);
  EXPECT_TRUE(s->lost());
  // A lost session stays lost: releasing the old lock and asking for it again both report the
  // lease, though this session was the holder.
  EXPECT_EQ(s->Release("h"), CLUSTER_ERROR_LEASE_LOST);
  EXPECT_EQ(s->Acquire("h", false), CLUSTER_ERROR_LEASE_LOST);
}

TEST_F(EtcdTest, AWaiterIsWokenWhenTheClusterStops) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  auto holder = Open(config);
  auto waiter = Open(config);
  ASSERT_EQ(holder->Acquire("w", false), KV_OK);
  kvtest::Latch returned;
  std::atomic<kvStatus> got{KV_OK};
  kvtest::JoinedThreads t;
  t.emplace_back([&] {
    got = waiter->Acquire("w", true);  // no deadline: only the loss ends it
    returned.set();
  });
  EXPECT_TRUE(WaitForLine(config, "w", 2));  // the loss below ends the wait either way
  etcd.Kill(0, SIGKILL);
  ASSERT_TRUE(returned.wait());
  t[0].join();
  EXPECT_EQ(got.load(), CLUSTER_ERROR_LEASE_LOST);
}

TEST_F(EtcdTest, NoMemberAnswersIsUnreachable) {
  REQUIRE_ETCD();
  Start(1);
  ClusterConfig config = Config(etcd);
  etcd.Kill(0, SIGTERM);
  std::unique_ptr<ClusterSession> s;
  std::string why;
  EXPECT_EQ(ClusterSession::Open(config, &s, &why), CLUSTER_ERROR_UNREACHABLE);
  // The message has to name the address that was tried, so a user can see which member failed.
  EXPECT_NE(why.find("127.0.0.1"), std::string::npos) << why;
  std::vector<kvcluster::ClusterLock> locks;
  EXPECT_EQ(kvcluster::ListClusterLocks(config, In(1500), &locks), CLUSTER_ERROR_UNREACHABLE);
}

// A try after the session is open answers within one attempt bound when no
// member answers, not after a TTL of retries: through a session of its own, and
// through the lock service's session of the calling thread.
TEST_F(EtcdTest, ATryAnswersWithinItsAttemptBoundWhenTheClusterGoes) {
  REQUIRE_ETCD();
  Start(1);
  const ClusterConfig config = Config(etcd, std::chrono::seconds(10));
  kvtest::SetEnv(kvcluster::kClusterVariable, etcd.ClientUrls());
  kvtest::SetEnv(kvcluster::kTtlVariable, "10");
  auto session = Open(config);
  ASSERT_TRUE(session);
  ASSERT_EQ(kvcluster::ThreadClusterAcquire("opened", true), KV_OK);  // the thread's session
  ASSERT_EQ(kvcluster::ThreadClusterRelease("opened"), KV_OK);
  etcd.Kill(0, SIGKILL);
  const auto within = kvcluster::AttemptBound(config.ttl) + std::chrono::seconds(1);
  struct Try {
    const char* how;
    std::function<kvStatus()> call;
  } tries[] = {{"thread", [] { return kvcluster::ThreadClusterAcquire("t", false); }},
               {"session", [&] { return session->Acquire("t", false); }}};
  for (const Try& c : tries) {
    auto start = kvipc::Clock::now();
    kvStatus s = c.call();
    EXPECT_EQ(s, CLUSTER_ERROR_UNREACHABLE) << c.how;
    EXPECT_LT(kvipc::Clock::now() - start, within) << c.how << " took longer than its bound";
  }
  kvcluster::ShutdownThreadClusterSessions();
  kvtest::SetEnv(kvcluster::kClusterVariable, "");
  kvtest::SetEnv(kvcluster::kTtlVariable, "");
}

// Two of three members gone: the one left answers, but has no leader and holds
// the requests: that is what the call says, not that nobody answers.
TEST_F(EtcdTest, NoMajorityIsNoLeader) {
  REQUIRE_ETCD();
  Start(3);
  ClusterConfig config = Config(etcd, std::chrono::seconds(3));
  etcd.Kill(1, SIGKILL);
  etcd.Kill(2, SIGKILL);
  std::unique_ptr<ClusterSession> s;
  std::string why;
  EXPECT_EQ(ClusterSession::Open(config, &s, &why), CLUSTER_ERROR_NO_LEADER) << why;
  EXPECT_NE(why.find("no leader"), std::string::npos) << why;
}

// A first-listed member that hangs (stopped, its port still taking connections)
// holds up at most the first session of a process: later ones start at the member
// that answered, each well within one attempt bound.
TEST_F(EtcdTest, AHungFirstMemberDoesNotStallNewSessions) {
  REQUIRE_ETCD();
  Start(3);
  const std::chrono::seconds ttl(6);  // an attempt bound of 3 s
  // A follower, listed first: stopping the leader would add an election to the wait.
  const int leader = etcd.Leader();
  ASSERT_GE(leader, 0);
  const int stopped = (leader + 1) % etcd.size();
  ClusterConfig config;
  config.ttl = ttl;
  for (int i = 0; i < etcd.size(); ++i)
    config.members.push_back(etcd.ClientUrl((stopped + i) % etcd.size()));
  ASSERT_EQ(kill(etcd.pid(stopped), SIGSTOP), 0);
  struct Resumed {
    int pid;
    ~Resumed() { kill(pid, SIGCONT); }
  } resumed{etcd.pid(stopped)};
  for (int i = 0; i < 4; ++i) {
    auto start = kvipc::Clock::now();
    std::unique_ptr<ClusterSession> s;
    std::string why;
    ASSERT_EQ(ClusterSession::Open(config, &s, &why), KV_OK) << why;
    ASSERT_EQ(s->Acquire("hung", false, kvipc::kNoDeadline, nullptr, &why), KV_OK) << why;
    EXPECT_EQ(s->Release("hung", &why), KV_OK) << why;
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(kvipc::Clock::now() - start);
    if (i > 0) {
      EXPECT_LT(took, kvcluster::AttemptBound(ttl) / 2) << "session " << i;
    }
  }
}

// A cluster whose storage quota is used up grants no lease: a new session is
// refused with a status of its own and etcd's reason, not as a malformed answer.
TEST_F(EtcdTest, AFullQuotaIsNoSpace) {
  REQUIRE_ETCD();
  EtcdProcesses::Options o;
  o.quota_bytes = 1 << 20;
  std::string why;
  ASSERT_TRUE(etcd.Start(o, &why)) << why;
  ClusterConfig config = Config(etcd, std::chrono::seconds(5));
  kvcluster::EtcdClient client(config.members);
  const std::string filler(256 << 10, 'x');
  kvStatus put = KV_OK;
  for (int i = 0; i < 64 && put == KV_OK; ++i) {
    kvcluster::Json reply;
    put = client.Call("/v3/kv/put",
                      {{"key", kvcluster::Base64("fill/" + std::to_string(i))},
                       {"value", kvcluster::Base64(filler)}},
                      In(5000), &reply, &why);
  }
  ASSERT_EQ(put, CLUSTER_ERROR_NO_SPACE) << KV_StatusName(put) << ": " << why;
  EXPECT_NE(why.find("database space exceeded"), std::string::npos) << why;
  // The refused put raises the alarm through the log; from then on no put passes.
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    kvcluster::Json alarms;
    return client.Call("/v3/maintenance/alarm", {{"action", "GET"}}, In(5000), &alarms, nullptr) ==
               KV_OK &&
           alarms.contains("alarms") && !alarms["alarms"].empty();
  }));

  std::unique_ptr<ClusterSession> after;
  why.clear();
  EXPECT_EQ(ClusterSession::Open(config, &after, &why), CLUSTER_ERROR_NO_SPACE) << why;
}

// Stopping Orrimax ends the lock service's sessions as it closes the daemon's:
// a call blocked in line returns, and the locks are freed.
TEST_F(EtcdTest, StoppingOrrimaxEndsBlockedCallsAndFreesTheLocks) {
  REQUIRE_ETCD();
  Start(1);
  // The service takes its cluster from the environment, so both variables are set before Orrimax
  // starts.
  kvtest::SetEnv(kvcluster::kClusterVariable, etcd.ClientUrls());
  kvtest::SetEnv(kvcluster::kTtlVariable, "10");  // longer than the test: only the stop frees
  ASSERT_EQ(KV_InitOrrimax2(nullptr, nullptr, nullptr), KV_OK);
  {
    kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
    ASSERT_TRUE(lock);
    kvtest::Latch held, returned;
    std::atomic<kvStatus> blocked{KV_OK};
    kvtest::JoinedThreads threads;
    threads.emplace_back([&] {
      // The owner never releases, and it stays alive until the second call has returned, so
      // neither a release nor the end of its thread can be what frees the lock.
      EXPECT_EQ(lock->AcquireLock("o", LockService::kWait), KV_OK);
      held.set();
      returned.wait();
    });
    ASSERT_TRUE(held.wait());
    threads.emplace_back([&] {
      blocked = lock->AcquireLock("o", LockService::kWait);
      returned.set();
    });
    EXPECT_TRUE(WaitForLine(Config(etcd), "o", 2));
    KV_ShutdownOrrimax(nullptr);
    EXPECT_TRUE(returned.wait());
    EXPECT_EQ(blocked.load(), CLUSTER_ERROR_LEASE_LOST);
  }
  // The environment belongs to the whole process, and later tests in it must not be sent to this
  // cluster.
  kvtest::SetEnv(kvcluster::kClusterVariable, "");
  kvtest::SetEnv(kvcluster::kTtlVariable, "");
  auto next = Open(Config(etcd));
  EXPECT_EQ(next->Acquire("o", false), KV_LOCK_ABANDONED);  // its holder's lease was revoked
}

// --- three members ------------------------------------------------------------------

TEST_F(EtcdTest, AMemberKilledUnderAHeldLockChangesNothingForHolderOrWaiters) {
  REQUIRE_ETCD();
  Start(3);
  // Member 0 is killed under the sessions, whichever member each one talks to.
  ClusterConfig config = Config(etcd, std::chrono::seconds(2));
  auto holder = Open(config);
  // The lock is taken while all three members run, and its lease must then outlive the loss of
  // one. Two of three still form a majority, so the cluster can elect a leader and go on.
  ASSERT_EQ(holder->Acquire("m", false), KV_OK);
  std::mutex mu;
  std::vector<int> order;
  kvtest::JoinedThreads waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&, i] {
      auto s = Open(config);
      std::string why;
      kvStatus got = s->Acquire("m", true, In(20000), nullptr, &why);
      EXPECT_EQ(got, KV_OK) << std::hex << got << " " << why;
      {
        std::lock_guard<std::mutex> g(mu);
        order.push_back(got == KV_OK ? i : -1);
      }
      EXPECT_EQ(s->Release("m"), KV_OK);
    });
    ASSERT_TRUE(WaitForLine(config, "m", size_t(i + 2)));
  }
  etcd.Kill(0, SIGKILL);
  ASSERT_TRUE(etcd.WaitForLeader());
  // For longer than a TTL nobody is granted the lock and the holder keeps it:
  // the leases live on through the other members.
  EXPECT_FALSE(kvtest::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> g(mu);
        // Either condition would end the wait early and fail the test. Passing means the full 2500
        // ms ran out, which is more than the 2 s TTL.
        return !order.empty() || holder->lost();
      },
      std::chrono::milliseconds(2500)));
  // The holder and both waiters are still in line, so no session's key went away with the killed
  // member.
  EXPECT_EQ(LineLength(config, "m"), 3u);
  EXPECT_EQ(holder->Release("m"), KV_OK);
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
}

TEST_F(EtcdTest, CallsEndByTheirDeadlineWhenTheLeaderIsKilled) {
  REQUIRE_ETCD();
  Start(3);
  ClusterConfig config = Config(etcd, std::chrono::seconds(2));
  const int leader = etcd.Leader();
  // This also guards the rotation below, which a negative index would start outside the list. With
  // leader 1, members 0, 1, 2 become 1, 2, 0; `leader` itself keeps counting processes for the
  // Kill.
  ASSERT_GE(leader, 0);
  // The leader first in every session's list, so its calls meet the loss head on.
  std::rotate(config.members.begin(), config.members.begin() + leader, config.members.end());
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0}, late{0}, odd{0};
  kvtest::JoinedThreads workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&, i] {
      std::unique_ptr<ClusterSession> s;
      while (!stop) {
        // A lost session cannot be used again, so it is replaced. While the cluster has no leader
        // the open may fail, and the loop then tries again until told to stop.
        if (!s || s->lost()) {
          s.reset();
          if (KV_FAILED(ClusterSession::Open(config, &s, nullptr))) continue;
        }
        // Workers 0 and 2 contend for "l0" while worker 1 has "l1" to itself, so both waiting and
        // uncontended calls meet the kill.
        const std::string name = "l" + std::to_string(i % 2);
        auto deadline = In(1500);
        kvStatus got = s->Acquire(name, true, deadline);
        // A call ends by its deadline, give or take the one request that leaves
        // the line after it.
        if (kvipc::Clock::now() > deadline + std::chrono::seconds(3)) ++late;
        // The release's status replaces the grant's, so the check below judges whichever call came
        // last.
        if (KV_SUCCEEDED(got)) got = s->Release(name);
        if (KV_FAILED(got) && got != IPC_ERROR_TIMEOUT && got != CLUSTER_ERROR_UNREACHABLE &&
            got != CLUSTER_ERROR_NO_LEADER && got != CLUSTER_ERROR_LEASE_LOST) {
          ++odd;
          ADD_FAILURE() << "unexpected status " << std::hex << got;
        }
        // Failed calls count too: the waits on this number show that calls keep returning, not
        // that they succeed.
        ++calls;
      }
    });
  }
  // The workers must be well under way before the leader is killed, or the loss might fall on no
  // call at all.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return calls > 20; }));
  etcd.Kill(leader, SIGKILL);
  EXPECT_TRUE(etcd.WaitForLeader());
  int before = calls;
  // Calls go on after the new leader is there.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return calls > before + 20; }));
  stop = true;
  for (auto& t : workers) t.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_EQ(odd.load(), 0);
}

}  // namespace
