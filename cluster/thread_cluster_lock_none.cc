// This build has no cluster backend (see CMakeLists.txt): a process told
// to use a cluster fails its lock calls instead of quietly taking local locks.

#include "lock_protocol.h"
#include "thread_cluster_lock.h"

namespace kvcluster {

kvStatus ThreadClusterAcquire(std::string_view name, bool) {
  return kvipc::IsValidLockName(name) ? KV_ERROR_NOT_AVAILABLE : LOCK_ERROR_BAD_NAME;
}

kvStatus ThreadClusterRelease(std::string_view name) {
  return kvipc::IsValidLockName(name) ? LOCK_ERROR_NOT_OWNER : LOCK_ERROR_BAD_NAME;
}

void ShutdownThreadClusterSessions() {}

}  // namespace kvcluster
