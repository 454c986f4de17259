// The programs' lock calls routed to a lock cluster, on every platform (under
// wine for Windows), against the one real etcd member that tests/with_etcd.sh
// starts beside the program (KVIPC_TEST_ETCD): the C API's sessions and their
// watch handle, the lock service of Orrimax, ipcctl lock --cluster and Tarnwick.
// A lease is lost here by revoking it from outside, which the session's own
// thread hears as etcd no longer knowing it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "cluster_keys.h"
#include "cluster_session.h"
#include "etcd_client.h"
#include "etcd_member.h"
#include "kvipc/kvipc.h"
#include "orrimax_services.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvcluster::ClusterConfig;
using kvcluster::Json;
using kvtest::Member;
using std::chrono::seconds;

ClusterConfig Config() {
  ClusterConfig config;
  EXPECT_EQ(kvcluster::ClusterConfigFrom(Member().c_str(), "2", &config, nullptr), KV_OK);
  return config;
}

// The line of `name` as the cluster lists it (empty when nobody holds or waits).
std::vector<kvcluster::ClusterParty> Line(const std::string& name) {
  std::vector<kvcluster::ClusterLock> locks;
  std::string why;
  EXPECT_EQ(
      kvcluster::ListClusterLocks(Config(), kvipc::DeadlineIn(kvtest::kWaitBound), &locks, &why),
      KV_OK)
      << why;
  for (const auto& l : locks)
    if (l.name == name) return l.line;
  return {};
}

// Ends the lease of whoever stands first in the line of `name`, as an operator
// (or a member's loss of it) would: its session no longer finds it.
void RevokeHoldersLease(const std::string& name) {
  std::vector<kvcluster::ClusterParty> line = Line(name);
  ASSERT_FALSE(line.empty()) << "nobody holds " << name;
  kvcluster::EtcdClient client(Config().members);
  Json reply;
  std::string why;
  ASSERT_EQ(client.Call("/v3/lease/revoke", {{"ID", std::to_string(line[0].lease)}},
                        kvipc::DeadlineIn(kvtest::kWaitBound), &reply, &why),
            KV_OK)
      << why;
}

class ClusterMemberTest : public testing::Test {
 protected:
  void SetUp() override { kvtest::WaitForMember(); }
  void TearDown() override {
    kvtest::SetEnv("KVIPC_CLUSTER", "");
    kvtest::SetEnv("KVIPC_CLUSTER_TTL", "");
  }
};

struct Closed {
  kvipc_session* s;
  ~Closed() { kvipc_session_close(s); }
};

// A session opened for the local daemon goes to the cluster when KVIPC_CLUSTER is
// set; its watch handle is raised once its lease is lost, and lowered again when
// a later lock takes a new one.
TEST_F(ClusterMemberTest, TheCApiSessionGoesToTheClusterAndItsWatchHandleTellsALostLease) {
  kvtest::SetEnv("KVIPC_CLUSTER", Member());
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "2");
  kvipc_session* a = nullptr;
  // No daemon serves this path and none may be started: only the cluster can answer.
  ASSERT_EQ(KVIPC_OK, kvipc_session_open("/nonexistent/none.sock", KVIPC_OPEN_NO_START, &a))
      << kvipc_last_reason();
  Closed ca{a};
  kvipc_session* b = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_session_open_cluster(Member().c_str(), 2, &b)) << kvipc_last_reason();
  Closed cb{b};

  ASSERT_EQ(KVIPC_OK, kvipc_lock(a, "member.one"));
  EXPECT_EQ(KVIPC_LOCK_ERROR_BUSY, kvipc_trylock(b, "member.one"));
  std::vector<kvcluster::ClusterParty> line = Line("member.one");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].process_id, kvipc::CurrentProcessId());
  const intptr_t watch = kvipc_session_watch_handle(a);
  ASSERT_NE(watch, -1);
  EXPECT_FALSE(kvtest::WaitForWatchHandle(watch, std::chrono::milliseconds(0)));

  RevokeHoldersLease("member.one");
  ASSERT_TRUE(kvtest::WaitForWatchHandle(watch)) << "the lost lease was never signalled";
  EXPECT_EQ(KVIPC_CLUSTER_ERROR_LEASE_LOST, kvipc_session_service(a));
  kvipc_list* lost = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_lost_locks(a, &lost));
  ASSERT_EQ(1u, kvipc_list_count(lost));
  EXPECT_STREQ("member.one", kvipc_list_name(lost, 0));
  kvipc_list_free(lost);
  // The revoked lease took its key: the next owner finds the lock abandoned.
  EXPECT_EQ(KVIPC_LOCK_ABANDONED, kvipc_lock_timeout(b, "member.one", 20000));

  EXPECT_EQ(KVIPC_CLUSTER_ERROR_LEASE_LOST, kvipc_unlock(a, "member.one"));
  // A new lease for the next lock: b holds the name, and the handle is lowered.
  EXPECT_EQ(KVIPC_LOCK_ERROR_BUSY, kvipc_trylock(a, "member.one"));
  EXPECT_FALSE(kvtest::WaitForWatchHandle(watch, std::chrono::milliseconds(0)));
  EXPECT_EQ(KVIPC_OK, kvipc_session_service(a));
  EXPECT_EQ(KVIPC_OK, kvipc_unlock(b, "member.one"));
}

// Orrimax's lock service with KVIPC_CLUSTER set: each thread has its session; a
// thread that ends gives its lease back, so its locks are free at once (the
// next owner is told they were abandoned); stopping Orrimax ends a call blocked
// in line.
TEST_F(ClusterMemberTest, OrrimaxsLockServiceTakesItsLocksInTheCluster) {
  kvtest::SetEnv("KVIPC_CLUSTER", Member());
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "30");  // longer than the test: only the ends free
  ASSERT_EQ(KV_InitOrrimax2(nullptr, nullptr, nullptr), KV_OK);
  {
    kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
    ASSERT_TRUE(lock);
    kvtest::Latch ended;
    std::thread first([&] {
      EXPECT_EQ(lock->AcquireLock("orx.one", LockService::kWait), KV_OK);
      EXPECT_EQ(Line("orx.one").size(), 1u);
      EXPECT_EQ(lock->AcquireLock("orx.left", LockService::kWait), KV_OK);
      EXPECT_EQ(lock->ReleaseLock("orx.one"), KV_OK);
      ended.set();
    });
    // Every wait of the test ends: a thread whose end does not return is a failure,
    // not a hang (it is then left behind, and the process ends with the test).
    bool first_ended = ended.wait();
    if (first_ended) {
      first.join();
    } else {
      first.detach();
    }
    ASSERT_TRUE(first_ended) << "the first thread's calls did not return";
    ASSERT_TRUE(kvtest::WaitUntil([] { return Line("orx.left").empty(); }))
        << "the ended thread's lease was not given back";
    EXPECT_TRUE(Line("orx.one").empty());

    kvtest::Latch held, returned;
    std::atomic<kvStatus> blocked{KV_OK};
    kvtest::JoinedThreads threads;
    threads.emplace_back([&] {
      EXPECT_EQ(lock->AcquireLock("orx.left", LockService::kWait), KV_LOCK_ABANDONED);
      held.set();
      returned.wait();
    });
    ASSERT_TRUE(held.wait());
    threads.emplace_back([&] {
      blocked = lock->AcquireLock("orx.left", LockService::kWait);
      returned.set();
    });
    EXPECT_TRUE(kvtest::WaitUntil([] { return Line("orx.left").size() == 2; }));
    KV_ShutdownOrrimax(nullptr);
    EXPECT_TRUE(returned.wait());
    EXPECT_EQ(blocked.load(), CLUSTER_ERROR_LEASE_LOST);
  }
  EXPECT_TRUE(kvtest::WaitUntil([] { return Line("orx.left").empty(); }));
}

// Threads that end holding locks give their sessions to be closed on another
// thread, one after another; stopping Orrimax returns only once those are closed
// too, so that a process that then exits leaves no session's thread running
// (and its locks are free at once, not a TTL later).
TEST_F(ClusterMemberTest, StoppingOrrimaxReturnsOnceEndedThreadsSessionsAreClosed) {
  kvtest::SetEnv("KVIPC_CLUSTER", Member());
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "30");  // longer than the test: only the ends free
  ASSERT_EQ(KV_InitOrrimax2(nullptr, nullptr, nullptr), KV_OK);
  constexpr int kThreads = 8;
  {
    kvCOMPtr<LockService> lock = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
    ASSERT_TRUE(lock);
    kvtest::JoinedThreads threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        EXPECT_EQ(lock->AcquireLock(("orx.end" + std::to_string(i)).c_str(), LockService::kWait),
                  KV_OK);
      });
  }
  KV_ShutdownOrrimax(nullptr);
  for (int i = 0; i < kThreads; ++i)
    EXPECT_TRUE(Line("orx.end" + std::to_string(i)).empty())
        << "orx.end" << i << " is still held after the stop returned";
}

// What ipcctl lock runs: says it runs, then waits to be ended.
KV_TEST_HELPER(run_until_ended) {
  printf("running\n");
  fflush(stdout);
  std::this_thread::sleep_for(seconds(60));
  printf("finished\n");
  return 0;
}

// ipcctl lock --cluster holds the lock while its command runs, shows it in
// `locks --cluster`, and with --on-lost=term ends the command the moment the
// lease is lost, exiting 75.
TEST_F(ClusterMemberTest, IpcctlEndsItsCommandWhenItsClusterLockIsLost) {
  kvtest::Subprocess::Options o;
  o.merge_stderr = true;
  std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "--cluster", Member(), "lock",
                                   "--on-lost=term",      "member.k",  "--"};
  for (const std::string& a : kvtest::HelperArgv("run_until_ended", {})) argv.push_back(a);
  kvtest::Subprocess holder(argv, o);
  ASSERT_TRUE(holder.WaitForOutput("running")) << holder.Stdout();
  kvtest::Subprocess listing({kvtest::Exe("ipcctl"), "--cluster", Member(), "locks"});
  ASSERT_EQ(listing.Wait(), 0) << listing.Stderr();
  EXPECT_NE(listing.Stdout().find("member.k"), std::string::npos) << listing.Stdout();

  RevokeHoldersLease("member.k");
  EXPECT_EQ(holder.Wait(), 75) << holder.Stdout();
  EXPECT_NE(holder.Stdout().find("lock 'member.k' lost"), std::string::npos) << holder.Stdout();
  EXPECT_EQ(holder.Stdout().find("finished"), std::string::npos) << holder.Stdout();
}

// Tarnwick's workers contend through the cluster and start no local daemon.
TEST_F(ClusterMemberTest, TarnwickChildrenContendThroughTheCluster) {
  kvtest::TempDir dir;
  kvtest::Subprocess::Options o;
  o.cwd = kvtest::BinDir();
  o.env = {"KVIPC_CLUSTER=" + Member(), "KVIPC_CLUSTER_TTL=5",
           "KVIPC_SOCKET=" + dir.path() + "/ipc.sock"};
  kvtest::Subprocess run({kvtest::Exe("Tarnwick"), "-3"}, o);
  ASSERT_EQ(run.Wait(std::chrono::seconds(120)), 0) << run.Stdout() << run.Stderr();
  const std::string out = kvtest::PlainLineEnds(run.Stdout());
  EXPECT_EQ(kvtest::CleanWorkerExits(out), 15u) << out;
  EXPECT_EQ(out.find("failed"), std::string::npos) << out;
  // No daemon, so neither its lock file nor its log beside the socket's path.
  EXPECT_TRUE(kvtest::ListDir(dir.path()).empty());
  // Each of the five names went through the cluster: its key's revision moved on.
  kvcluster::EtcdClient client(Config().members);
  Json reply;
  ASSERT_EQ(client.Call("/v3/kv/range",
                        {{"key", kvcluster::Base64("/kvipc/")},
                         {"range_end", kvcluster::Base64(kvcluster::RangeEnd("/kvipc/"))},
                         {"count_only", true}},
                        kvipc::DeadlineIn(kvtest::kWaitBound), &reply, nullptr),
            KV_OK);
  EXPECT_GT(kvcluster::Int(reply["header"], "revision"), 15);
}

}  // namespace
