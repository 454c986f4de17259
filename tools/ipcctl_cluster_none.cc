// ipcctl in a build without the lock cluster backend (KV_CLUSTER=OFF, or its
// libraries not found: cluster/CMakeLists.txt): told to use a cluster, it says so instead of taking
// local locks.

#include "ipcctl.h"
#include "ipcctl_cluster.h"

namespace ipcctl {
namespace {

int NoBackend() {
  return Fail("this build of ipcctl has no lock cluster backend (" +
              StatusText(KV_ERROR_NOT_AVAILABLE) + ")");
}

}  // namespace

int ClusterLock(const LockOptions&) {
  return NoBackend();
}

int ClusterLocks(std::vector<ListedParty>*) {
  return NoBackend();
}

int ClusterEvents(std::unique_ptr<LockSource>*) {
  return NoBackend();
}

}  // namespace ipcctl
