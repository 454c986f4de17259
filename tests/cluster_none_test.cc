// A build without the lock cluster backend (Windows): told to use a cluster, the
// lock calls and ipcctl refuse instead of quietly taking local locks.

#include <gtest/gtest.h>

#include "cluster_config.h"
#include "subprocess.h"
#include "test_support.h"
#include "thread_cluster_lock.h"

namespace {

TEST(ClusterNone, LockCallsRefuseInsteadOfTakingLocalLocks) {
  kvtest::SetEnv(kvcluster::kClusterVariable, "http://127.0.0.1:2379");
  EXPECT_TRUE(kvcluster::ClusterChosen());
  EXPECT_EQ(kvcluster::ThreadClusterAcquire("x", true), KV_ERROR_NOT_AVAILABLE);
  EXPECT_EQ(kvcluster::ThreadClusterAcquire("", false), LOCK_ERROR_BAD_NAME);
  EXPECT_EQ(kvcluster::ThreadClusterRelease("x"), LOCK_ERROR_NOT_OWNER);
  kvtest::SetEnv(kvcluster::kClusterVariable, "");
}

TEST(ClusterNone, IpcctlSaysTheBuildHasNoBackend) {
  kvtest::TempDir dir;
  for (const char* command : {"locks", "lock"}) {
    std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "--cluster", "http://127.0.0.1:1",
                                     command};
    if (std::string(command) == "lock") argv.insert(argv.end(), {"x", "--", "true"});
    kvtest::Subprocess::Options o;
    o.env = {"KVIPC_SOCKET=" + dir.path() + "/ipc.sock"};
    kvtest::Subprocess p(argv, o);
    EXPECT_EQ(p.Wait(), 1) << command;
    EXPECT_NE(p.Stderr().find("no lock cluster backend"), std::string::npos) << p.Stderr();
  }
}

}  // namespace
