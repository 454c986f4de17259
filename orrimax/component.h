#ifndef ORRIMAX_COMPONENT_H_
#define ORRIMAX_COMPONENT_H_

// The shared part of Orrimax's objects: one interface, an atomic reference count,
// and the runtime generation they were made in.

#include <atomic>

#include "orrimax.h"

namespace orrimax {

// Whether the runtime runs and this object was made since it last started: an
// object from before a stop answers KV_ERROR_NOT_INITIALIZED. Any thread.
bool IsCurrent(uint64_t generation);
uint64_t CurrentGeneration();

template <class Interface>
class Component : public Interface {
 public:
  kvStatus QueryInterface(const kvID& iid, void** result) override {
    if (result == nullptr) return KV_ERROR_INVALID_ARG;
    if (iid == Interface::kIID || iid == kvISupports::kIID) {
      AddRef();
      *result = static_cast<Interface*>(this);
      return KV_OK;
    }
    *result = nullptr;
    return KV_ERROR_NO_INTERFACE;
  }
  uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  uint32_t Release() override {
    uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

 protected:
  Component() = default;
  virtual ~Component() = default;
  bool current() const { return IsCurrent(generation_); }

 private:
  std::atomic<uint32_t> refs_{1};  // the creator's reference
  const uint64_t generation_ = CurrentGeneration();
};

// Factories of the runtime's services; each returns an object with one reference.
kvISupports* CreateEventQueueService();
kvISupports* CreateLockService();

// Replaces the factory of the service under contract_id and returns the one it
// had, null for an unknown contract id: tests put fakes in the runtime's place.
// Only while the runtime is stopped.
using ServiceFactory = kvISupports* (*)();
ServiceFactory SetServiceFactoryForTest(const char* contract_id, ServiceFactory create);

// Takes every thread's queue out of service as the runtime stops; events still
// pending stay for their own thread to process through a reference it holds.
void ShutdownEventQueues();

}  // namespace orrimax

#endif  // ORRIMAX_COMPONENT_H_
