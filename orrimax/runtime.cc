// Orrimax's start and stop, its service manager and the service registry.

#include <string>

#include "component.h"
#include "connection.h"
#include "lock_client.h"
#include "orrimax_services.h"
#include "thread_annotations.h"
#include "thread_cluster_lock.h"

namespace orrimax {
namespace {

// Start, stop and lookup meet in one table under gMu, whose rows pair a contract id with a factory
// and an instance made on demand. A start raises the generation and makes a manager, through which
// lookups reach the table. A stop empties the table under the lock and releases the objects
// outside it. Objects keep the generation they were made in, so one held across a stop stays
// refused after a restart.
struct Service {
  const char* contract_id;
  kvISupports* (*create)();
  kvISupports* instance;  // made on first lookup, one reference held here
};

kvipc::Mutex gMu;
// Atomic because IsCurrent and CurrentGeneration read both without gMu.
std::atomic<bool> gRunning{false};
std::atomic<uint64_t> gGeneration{0};
Service gServices[] KV_GUARDED_BY(gMu) = {
    {KV_EVENT_QUEUE_SERVICE_CONTRACTID, CreateEventQueueService, nullptr},
    {KV_LOCK_SERVICE_CONTRACTID, CreateLockService, nullptr},
};

class ServiceManager final : public Component<kvIServiceManager> {
 public:
  kvStatus GetServiceByContractID(const char* contractID, const kvID& iid, void** result) override {
    if (result == nullptr) return KV_ERROR_INVALID_ARG;
    *result = nullptr;
    if (contractID == nullptr) return KV_ERROR_INVALID_ARG;
    kvISupports* service = nullptr;
    {
      kvipc::MutexLock g(gMu);
      // Checked under gMu, so a stop cannot come between this check and the making of an instance.
      if (!current()) return KV_ERROR_NOT_INITIALIZED;
      Service* s = nullptr;
      for (Service& candidate : gServices)
        if (std::string_view(candidate.contract_id) == contractID) s = &candidate;
      if (s == nullptr) return KV_ERROR_NO_SUCH_CONTRACT;
      if (s->instance == nullptr) s->instance = s->create();
      service = s->instance;
      service->AddRef();  // kept alive across the query below
    }
    // A successful query adds the caller's own reference; the Release below only gives back the
    // temporary one.
    kvStatus status = service->QueryInterface(iid, result);
    service->Release();
    return status;
  }
};

ServiceManager* gManager KV_GUARDED_BY(gMu) = nullptr;

}  // namespace

ServiceFactory SetServiceFactoryForTest(const char* contract_id, ServiceFactory create) {
  kvipc::MutexLock g(gMu);
  for (Service& s : gServices) {
    if (std::string_view(s.contract_id) != contract_id) continue;
    ServiceFactory old = s.create;
    s.create = create;
    return old;
  }
  return nullptr;
}

// An object made in generation 1 fails here after a stop and restart: the runtime runs, but the
// generation is 2.
bool IsCurrent(uint64_t generation) {
  return gRunning && generation == gGeneration;
}

uint64_t CurrentGeneration() {
  return gGeneration;
}

}  // namespace orrimax

kvStatus KV_InitOrrimax2(kvIServiceManager** result, const char* daemonPath,
                         kvISupports* reserved) {
  using namespace orrimax;
  if (reserved != nullptr) return KV_ERROR_INVALID_ARG;
  kvipc::MutexLock g(gMu);
  // While running, a further call ignores daemonPath and hands out the same manager; starts are
  // not counted, so one stop ends them all.
  if (!gRunning) {
    // Raised before the manager is made, whose constructor copies it.
    ++gGeneration;
    gRunning = true;
    gManager = new ServiceManager;
    kvipc::ConnectOptions options;
    if (daemonPath != nullptr) options.daemon_path = daemonPath;
    kvipc::SetThreadLockOptions(options);
  }
  if (result != nullptr) {
    gManager->AddRef();
    *result = gManager;
  }
  return KV_OK;
}

kvStatus KV_ShutdownOrrimax(kvIServiceManager* serviceManager) {
  using namespace orrimax;
  // Room for both services and the manager; n counts those actually made.
  kvISupports* released[sizeof(gServices) / sizeof(gServices[0]) + 1] = {};
  size_t n = 0;
  {
    kvipc::MutexLock g(gMu);
    if (!gRunning) return KV_ERROR_NOT_INITIALIZED;
    // Cleared before the queues close, so a thread woken in WaitForEvent gets
    // KV_ERROR_NOT_INITIALIZED.
    gRunning = false;
    for (Service& s : gServices) {
      if (s.instance != nullptr) released[n++] = s.instance;
      s.instance = nullptr;
    }
    released[n++] = gManager;
    gManager = nullptr;
  }
  // Outside the lock: the last Release of an object runs its destructor.
  if (serviceManager != nullptr) serviceManager->Release();
  kvipc::ShutdownThreadLockSessions();
  kvcluster::ShutdownThreadClusterSessions();
  ShutdownEventQueues();
  for (size_t i = 0; i < n; ++i) released[i]->Release();
  return KV_OK;
}

kvStatus kvGetServiceByContractIDHelper::operator()(const kvID& iid, void** result) const {
  *result = nullptr;
  kvStatus s;
  if (serviceManager != nullptr) {
    s = serviceManager->GetServiceByContractID(contractID, iid, result);
  } else {
    kvIServiceManager* manager = nullptr;
    {
      // The reference is taken under the lock, or a concurrent stop could free the manager first.
      kvipc::MutexLock g(orrimax::gMu);
      manager = orrimax::gManager;
      if (manager != nullptr) manager->AddRef();
    }
    s = manager != nullptr ? manager->GetServiceByContractID(contractID, iid, result)
                           : KV_ERROR_NOT_INITIALIZED;
    if (manager != nullptr) manager->Release();
  }
  if (status != nullptr) *status = s;
  return s;
}

kvCOMPtr_base::~kvCOMPtr_base() {
  if (mRawPtr != nullptr) mRawPtr->Release();
}

// Takes over the caller's reference, hence no AddRef.
void kvCOMPtr_base::assign_assuming_AddRef(kvISupports* raw) {
  kvISupports* old = mRawPtr;
  mRawPtr = raw;
  if (old != nullptr) old->Release();
}
