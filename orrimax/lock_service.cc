// The IPC lock service: named locks over the IPC layer's client library, one
// connection per calling thread, so the calling thread is the owner.

#include "component.h"
#include "lock_client.h"
#include "orrimax_services.h"

namespace orrimax {
namespace {

class Service final : public Component<LockService> {
 public:
  kvStatus AcquireLock(const char* name, uint32_t flags) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (name == nullptr || (flags != kWait && flags != kNoWait)) return KV_ERROR_INVALID_ARG;
    return kvipc::ThreadLockAcquire(name, flags == kWait);
  }

  kvStatus ReleaseLock(const char* name) override {
    if (!current()) return KV_ERROR_NOT_INITIALIZED;
    if (name == nullptr) return KV_ERROR_INVALID_ARG;
    return kvipc::ThreadLockRelease(name);
  }
};

}  // namespace

kvISupports* CreateLockService() {
  return static_cast<LockService*>(new Service);
}

}  // namespace orrimax
