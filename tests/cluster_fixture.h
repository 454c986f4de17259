#ifndef TESTS_CLUSTER_FIXTURE_H_
#define TESTS_CLUSTER_FIXTURE_H_

// What the lock cluster's tests share: real etcd members started for each test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cluster_config.h"
#include "cluster_session.h"
#include "etcd_process.h"
#include "test_support.h"

namespace kvtest {

// Every test here needs etcd; where it is not installed they say so and skip.
#define REQUIRE_ETCD()                                                  \
  do {                                                                  \
    if (kvcluster::EtcdProcesses::Executable().empty()) {               \
      printf("skipped: etcd is not installed (Debian: etcd-server)\n"); \
      GTEST_SKIP() << "etcd is not installed";                          \
    }                                                                   \
  } while (0)

// A short TTL keeps the expiry cases quick; the test members allow 1 s.
inline constexpr std::chrono::seconds kTestTtl{1};

inline kvcluster::ClusterConfig Config(const kvcluster::EtcdProcesses& etcd,
                                       std::chrono::seconds ttl = kTestTtl) {
  kvcluster::ClusterConfig c;
  EXPECT_EQ(kvcluster::ParseClusterMembers(etcd.ClientUrls(), &c.members, nullptr), KV_OK);
  c.ttl = ttl;
  return c;
}

// A session of the cluster at `config`, or null with the failure recorded.
inline std::unique_ptr<kvcluster::ClusterSession> Open(const kvcluster::ClusterConfig& config) {
  std::unique_ptr<kvcluster::ClusterSession> s;
  std::string why;
  EXPECT_EQ(kvcluster::ClusterSession::Open(config, &s, &why), KV_OK) << why;
  return s;
}

// etcd's own command-line lock, beside the etcd the tests run; empty when it is
// not installed.
inline std::string Etcdctl() {
  std::string etcd = kvcluster::EtcdProcesses::Executable();
  std::string ctl = etcd.substr(0, etcd.rfind('/') + 1) + "etcdctl";
  return access(ctl.c_str(), X_OK) == 0 ? ctl : "";
}

inline kvipc::Deadline In(int ms) {
  return kvipc::DeadlineIn(std::chrono::milliseconds(ms));
}

struct EtcdTest : ::testing::Test {
  kvcluster::EtcdProcesses etcd;
  void Start(int members) {
    kvcluster::EtcdProcesses::Options o;
    o.members = members;
    std::string why;
    ASSERT_TRUE(etcd.Start(o, &why)) << why;
  }
};

}  // namespace kvtest

#endif  // TESTS_CLUSTER_FIXTURE_H_
