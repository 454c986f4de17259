// The etcd client over this platform's HTTP transport, against a real member
// that tests/with_etcd.sh starts beside the program (KVIPC_TEST_ETCD): calls,
// a streaming watch, the deadline over a long read, Interrupt() from another
// thread, a member that cannot be reached, and a lock session end to end.

#include "etcd_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "cluster_keys.h"
#include "cluster_session.h"
#include "etcd_member.h"
#include "test_support.h"

namespace kvcluster {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

using kvtest::Member;

// A loopback port nothing listens on: the member's own port plus one is its
// peer port only by chance, so take a port from the reserved low range.
const char kDeadMember[] = "http://127.0.0.1:9";

class EtcdClientTest : public testing::Test {
 protected:
  void SetUp() override { kvtest::WaitForMember(); }

  // A key of this test alone.
  static std::string Key(const char* what) {
    return std::string("etcd-client-test/") +
           testing::UnitTest::GetInstance()->current_test_info()->name() + "/" + what;
  }

  static kvStatus Put(EtcdClient* client, const std::string& key, const std::string& value) {
    Json reply;
    std::string why;
    return client->Call("/v3/kv/put", {{"key", Base64(key)}, {"value", Base64(value)}},
                        kvipc::DeadlineIn(seconds(20)), &reply, &why);
  }
};

TEST_F(EtcdClientTest, APutIsReadBack) {
  EtcdClient client({Member()});
  ASSERT_EQ(Put(&client, Key("k"), "the value"), KV_OK);
  Json reply;
  std::string why;
  ASSERT_EQ(client.Call("/v3/kv/range", {{"key", Base64(Key("k"))}}, kvipc::DeadlineIn(seconds(20)),
                        &reply, &why),
            KV_OK)
      << why;
  ASSERT_TRUE(reply.contains("kvs")) << reply.dump();
  EXPECT_EQ(Bytes(reply["kvs"][0], "value"), "the value");
}

TEST_F(EtcdClientTest, AMemberThatCannotBeReachedIsLeftForTheNext) {
  EtcdClient alone({kDeadMember});
  Json reply;
  std::string why;
  bool unsure = true;
  EXPECT_EQ(alone.Call("/v3/maintenance/status", Json::object(),
                       kvipc::DeadlineIn(milliseconds(300)), &reply, &why, &unsure),
            CLUSTER_ERROR_UNREACHABLE);
  EXPECT_NE(why.find("127.0.0.1:9"), std::string::npos) << why;
  EXPECT_FALSE(unsure) << "nothing was sent to a member that refused the connection";

  EtcdClient both({kDeadMember, Member()});
  EXPECT_EQ(Put(&both, Key("k"), "v"), KV_OK);
}

TEST_F(EtcdClientTest, AnUnusableUrlIsRefusedAtOnce) {
  EtcdClient client({"ftp://127.0.0.1:21"});
  Json reply;
  std::string why;
  EXPECT_EQ(client.Call("/v3/maintenance/status", Json::object(), kvipc::DeadlineIn(seconds(20)),
                        &reply, &why),
            KV_ERROR_INVALID_ARG)
      << why;
}

// The watch's messages come one by one while the stream stays open: the put is
// made only once the watch says it is created, and its event must arrive.
TEST_F(EtcdClientTest, AWatchHandsOverEachMessageAsItComes) {
  EtcdClient watcher({Member()});
  EtcdClient writer({Member()});
  bool created = false;
  std::string seen;
  std::string why;
  kvStatus s = watcher.Watch(
      {{"key", Base64(Key("w"))}}, kvipc::DeadlineIn(seconds(30)),
      [&](const Json& m) {
        if (m.value("created", false)) {
          created = true;
          EXPECT_EQ(Put(&writer, Key("w"), "news"), KV_OK);
          return true;
        }
        if (!m.contains("events")) return true;
        seen = Bytes(m["events"][0]["kv"], "value");
        return false;
      },
      &why);
  EXPECT_EQ(s, KV_OK) << why;
  EXPECT_TRUE(created);
  EXPECT_EQ(seen, "news");
}

// A watch that hears nothing ends at its deadline, not at the end of the stream.
TEST_F(EtcdClientTest, AQuietWatchEndsAtItsDeadline) {
  EtcdClient client({Member()});
  bool created = false;
  std::string why;
  kvStatus s = client.Watch(
      {{"key", Base64(Key("quiet"))}}, kvipc::DeadlineIn(milliseconds(1500)),
      [&](const Json& m) {
        created = created || m.value("created", false);
        return true;
      },
      &why);
  EXPECT_EQ(s, IPC_ERROR_TIMEOUT) << why;
  EXPECT_TRUE(created) << "the watch never reached the member";
}

// Interrupt() from another thread ends a watch in its long read, and every
// later call at once.
TEST_F(EtcdClientTest, InterruptEndsAWatchInProgressAndEveryLaterCall) {
  EtcdClient client({Member()});
  kvtest::Latch created;
  std::thread interrupter([&] {
    if (created.wait()) client.Interrupt();
  });
  std::string why;
  kvStatus s = client.Watch(
      {{"key", Base64(Key("never"))}}, kvipc::DeadlineIn(seconds(120)),
      [&](const Json& m) {
        if (m.value("created", false)) created.set();
        return true;
      },
      &why);
  interrupter.join();
  EXPECT_EQ(s, KV_ERROR_NOT_AVAILABLE) << why;
  Json reply;
  EXPECT_EQ(client.Call("/v3/maintenance/status", Json::object(), kvipc::DeadlineIn(seconds(120)),
                        &reply, &why),
            KV_ERROR_NOT_AVAILABLE);
}

// Interrupt() also cuts short the pause between rounds over members that fail.
TEST_F(EtcdClientTest, InterruptEndsThePauseBetweenAttempts) {
  EtcdClient client({kDeadMember});
  std::thread interrupter([&] { client.Interrupt(); });
  Json reply;
  std::string why;
  kvStatus s = client.Call("/v3/maintenance/status", Json::object(),
                           kvipc::DeadlineIn(seconds(120)), &reply, &why);
  interrupter.join();
  EXPECT_EQ(s, KV_ERROR_NOT_AVAILABLE) << why;
}

// Two lock sessions through the transport: the second finds the lock busy while
// the first holds it, then waits in line (a watch on the holder's key) and is
// granted the lock when the first gives it back.
TEST_F(EtcdClientTest, ALockSessionWaitsInLineAndIsGrantedOnRelease) {
  ClusterConfig config;
  config.members = {Member()};
  config.ttl = seconds(10);
  std::unique_ptr<ClusterSession> first, second;
  std::string why;
  ASSERT_EQ(ClusterSession::Open(config, &first, &why), KV_OK) << why;
  ASSERT_EQ(ClusterSession::Open(config, &second, &why), KV_OK) << why;
  const std::string name = "etcd-client-test-lock";
  ASSERT_EQ(first->Acquire(name, false, kvipc::DeadlineIn(seconds(20)), nullptr, &why), KV_OK)
      << why;
  EXPECT_EQ(second->Acquire(name, false, kvipc::DeadlineIn(seconds(20)), nullptr, &why),
            LOCK_ERROR_BUSY);
  kvStatus waited = KV_ERROR_NOT_AVAILABLE;
  std::string waited_why;
  std::thread waiter([&] {
    waited = second->Acquire(name, true, kvipc::DeadlineIn(seconds(60)), nullptr, &waited_why);
  });
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    std::vector<ClusterLock> locks;
    if (KV_FAILED(ListClusterLocks(config, kvipc::DeadlineIn(seconds(5)), &locks))) return false;
    for (const ClusterLock& l : locks)
      if (l.name == name && l.line.size() == 2) return true;
    return false;
  })) << "the second session never stood in line";
  ASSERT_EQ(first->Release(name, &why), KV_OK) << why;
  waiter.join();
  EXPECT_EQ(waited, KV_OK) << waited_why;
  EXPECT_EQ(second->Release(name, &why), KV_OK) << why;
}

}  // namespace
}  // namespace kvcluster
