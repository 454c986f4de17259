// The IPC lock service: named locks over the IPC layer's client library, one
// connection per calling thread, so the calling thread is the owner. With
// KVIPC_CLUSTER set the same calls go to the lock cluster instead.

#include "cluster_config.h"
#include "component.h"
#include "lock_client.h"
#include "orrimax_services.h"
#include "thread_cluster_lock.h"

namespace orrimax {
namespace {

class Service final : public Component<LockService> {
 public:
  kvStatus AcquireLock(const char* name, uint32_t flags) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (name == nullptr || (flags != kWait && flags != kNoWait)) return KV_ERROR_INVALID_ARG;
    if (kvcluster::ClusterChosen()) return kvcluster::ThreadClusterAcquire(name, flags == kWait);
    return kvipc::ThreadLockAcquire(name, flags == kWait);
  }

  kvStatus ReleaseLock(const char* name) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (name == nullptr) return KV_ERROR_INVALID_ARG;
    if (kvcluster::ClusterChosen()) return kvcluster::ThreadClusterRelease(name);
    return kvipc::ThreadLockRelease(name);
  }
};

}  // namespace

kvISupports* CreateLockService() {
  return static_cast<LockService*>(new Service);
}

}  // namespace orrimax
