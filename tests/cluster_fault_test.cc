// The lock cluster under lost and late answers: real etcd behind a proxy that lets
// requests through and drops what comes back.

#include <gtest/gtest.h>

#include <thread>

#include "cluster_fixture.h"
#include "cluster_keys.h"
#include "cluster_proxy.h"
#include "cluster_session.h"
#include "test_support.h"

namespace {

using kvcluster::ClusterConfig;
using kvcluster::ClusterSession;
using kvcluster::Json;
using kvtest::Config;
using kvtest::EtcdTest;
using kvtest::In;
using kvtest::Open;

// Long enough that a few attempts lost to the proxy do not end the lease; an
// attempt is given up after half of it.
constexpr std::chrono::seconds kTtl{3};

// The create revision of the session's key in the line of `name`; 0 when it is not
// there.
int64_t KeyRevision(const ClusterConfig& config, const std::string& name, int64_t lease) {
  kvcluster::EtcdClient client(config.members);
  Json reply;
  const Json get = {{"key", kvcluster::Base64(kvcluster::QueueKey(name, lease))}};
  if (KV_FAILED(client.Call("/v3/kv/range", get, In(5000), &reply, nullptr))) return -1;
  if (!reply.contains("kvs") || reply["kvs"].empty()) return 0;
  return kvcluster::Int(reply["kvs"][0], "create_revision");
}

struct ProxiedTest : EtcdTest {
  std::unique_ptr<kvtest::TcpProxy> proxy;
  ClusterConfig direct, proxied;
  void SetUp() override {
    if (kvcluster::EtcdProcesses::Executable().empty()) GTEST_SKIP() << "etcd is not installed";
    Start(1);
    direct = Config(etcd, kTtl);
    proxy = std::make_unique<kvtest::TcpProxy>(etcd.ClientUrls());
    ASSERT_TRUE(proxy->ok());
    proxied = direct;
    proxied.members = {proxy->url()};
  }
};

TEST_F(ProxiedTest, AWaitWhoseAnswersWereLostLeavesNothingThatTakesALaterGrantsKey) {
  auto holder = Open(direct);
  auto a = Open(proxied);
  ASSERT_EQ(holder->Acquire("n", false), KV_OK);
  proxy->SwallowAnswers(true);
  kvStatus failed = a->Acquire("n", true, In(1000));
  EXPECT_TRUE(KV_FAILED(failed)) << std::hex << failed;
  // The wait's key was made: the cluster applied the request it never answered.
  EXPECT_GT(KeyRevision(direct, "n", a->lease()), 0);
  proxy->SwallowAnswers(false);
  ASSERT_EQ(holder->Release("n"), KV_OK);
  int64_t token = 0;
  ASSERT_EQ(a->Acquire("n", true, In(10000), &token), KV_OK);
  // Whatever the session still had to take out of the line is done now; it must
  // not have been the new grant's key.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return a->unsettled() == 0; }));
  EXPECT_EQ(KeyRevision(direct, "n", a->lease()), token);
  auto other = Open(direct);
  EXPECT_EQ(other->Acquire("n", false), LOCK_ERROR_BUSY) << "a second owner while a holds it";
  EXPECT_EQ(a->Release("n"), KV_OK);
  EXPECT_EQ(other->Acquire("n", false), KV_OK);
  EXPECT_EQ(other->Release("n"), KV_OK);
}

TEST_F(ProxiedTest, ATryAppliedButAnsweredNeverIsTheGrantItMade) {
  auto a = Open(proxied);
  proxy->SwallowAnswers(true);
  kvStatus got = KV_ERROR_INVALID_ARG;
  int64_t token = 0;
  std::thread trying([&] { got = a->Acquire("t", false, kvipc::kNoDeadline, &token); });
  // Applied, and its answer dropped: then the next attempt may be answered.
  bool applied = kvtest::WaitUntil([&] { return KeyRevision(direct, "t", a->lease()) > 0; });
  bool dropped = kvtest::WaitUntil([&] { return proxy->swallowed() > 0; });
  proxy->SwallowAnswers(false);
  trying.join();
  ASSERT_TRUE(applied && dropped);
  ASSERT_EQ(got, KV_OK) << "the retry must read what its first attempt did, not say BUSY";
  EXPECT_EQ(token, KeyRevision(direct, "t", a->lease()));
  auto other = Open(direct);
  EXPECT_EQ(other->Acquire("t", false), LOCK_ERROR_BUSY);
  EXPECT_EQ(a->Release("t"), KV_OK);
  EXPECT_EQ(other->Acquire("t", false), KV_OK) << "the lock stayed stuck after the release";
  EXPECT_EQ(other->Release("t"), KV_OK);
}

TEST_F(EtcdTest, AWaiterIsGrantedWellWithinATtlOfTheRelease) {
  REQUIRE_ETCD();
  Start(1);
  const ClusterConfig config = Config(etcd, std::chrono::seconds(10));
  auto holder = Open(config), waiter = Open(config);
  ASSERT_EQ(holder->Acquire("w", false), KV_OK);
  kvipc::Clock::time_point released{}, granted{};
  kvStatus got = KV_ERROR_INVALID_ARG;
  std::thread waiting([&] {
    got = waiter->Acquire("w", true, In(30000));
    granted = kvipc::Clock::now();
  });
  // Released only once the waiter stands in line behind the holder.
  bool in_line = kvtest::WaitUntil([&] { return KeyRevision(config, "w", waiter->lease()) > 0; });
  released = kvipc::Clock::now();
  EXPECT_EQ(holder->Release("w"), KV_OK);
  waiting.join();
  ASSERT_TRUE(in_line);
  ASSERT_EQ(got, KV_OK);
  // The waiter hears of the release from its watch: a fifth of a TTL is ages for
  // that, and far less than a grant that waits for a lease to end.
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(granted - released);
  EXPECT_LT(after, config.ttl / 5) << "granted " << after.count() << " ms after the release";
  EXPECT_EQ(waiter->Release("w"), KV_OK);
}

// The hand-over needs nothing from the cluster past the release but the watch's
// event: with every request of the waiter held back from the moment its watch is
// in place, it is granted all the same, within a small bound.
TEST_F(ProxiedTest, AWaiterIsGrantedFromItsWatchAloneWithNoRequestAfterIt) {
  auto holder = Open(direct), waiter = Open(proxied);
  ASSERT_EQ(holder->Acquire("h", false), KV_OK);
  std::atomic<bool> done{false};
  kvStatus got = KV_ERROR_INVALID_ARG;
  kvipc::Clock::time_point granted{};
  kvtest::JoinedThreads waiting;
  waiting.emplace_back([&] {
    got = waiter->Acquire("h", true, In(8000));
    granted = kvipc::Clock::now();
    done = true;
  });
  ASSERT_TRUE(kvtest::WaitUntil([&] { return proxy->Requests("/v3/watch") >= 1; }))
      << "the waiter never watched";
  proxy->HoldRequests(true);
  const int txns = proxy->Requests("/v3/kv/txn");
  const auto released = kvipc::Clock::now();
  ASSERT_EQ(holder->Release("h"), KV_OK);
  // A fifth of the TTL: ages for one event, less than an attempt bound a request
  // held back would spend.
  const auto bound = std::chrono::milliseconds(kTtl) / 5;
  const bool in_time = kvtest::WaitUntil([&] { return done.load(); }, bound);
  EXPECT_EQ(proxy->Requests("/v3/kv/txn"), txns);
  proxy->HoldRequests(false);
  waiting[0].join();
  ASSERT_TRUE(in_time) << "not granted within " << bound.count() << " ms of the release";
  EXPECT_EQ(got, KV_OK) << std::hex << got;
  EXPECT_LT(granted - released, bound);
  EXPECT_EQ(waiter->Release("h"), KV_OK);
}

}  // namespace
