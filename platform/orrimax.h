#ifndef PLATFORM_ORRIMAX_H_
#define PLATFORM_ORRIMAX_H_

// Orrimax, the component runtime: start and stop, services by contract id, and
// counted interface references. Interfaces are abstract classes whose virtual
// slots are the binding contract: slots 0-2 are QueryInterface, AddRef, Release,
// and no interface has a virtual destructor, so every slot number is exact.

#include <cstdint>

#include "kv_id.h"
#include "kv_status.h"

// The components' vendor domain; a contract id is "@" KV_VENDOR_DOMAIN "/path".
#define KV_VENDOR_DOMAIN "orrimax.invalid"

class kvISupports {
 public:
  // {6B2D4A10-0F3E-4C55-9A1D-2E7F3B8C9D01}
  static constexpr uint8_t kIIDTail[8] = {0x9A, 0x1D, 0x2E, 0x7F, 0x3B, 0x8C, 0x9D, 0x01};
  static constexpr kvID kIID = kvID::Make(0x6B2D4A10, 0x0F3E, 0x4C55, kIIDTail);

  // Slot 0. Stores the object's interface `iid` in *result with one reference
  // added and returns KV_OK, or stores null and returns KV_ERROR_NO_INTERFACE.
  // KV_ERROR_INVALID_ARG for a null result.
  virtual kvStatus QueryInterface(const kvID& iid, void** result) = 0;
  // Slot 1. Adds a reference; returns the new count (for diagnostics only).
  virtual uint32_t AddRef() = 0;
  // Slot 2. Drops a reference; the object goes away with the last one.
  virtual uint32_t Release() = 0;

 protected:
  ~kvISupports() = default;
};

// The runtime's service manager.
class kvIServiceManager : public kvISupports {
 public:
  // {3C9E5F21-7A44-4B18-8E0C-5D6A1B2F7E90}
  static constexpr uint8_t kIIDTail[8] = {0x8E, 0x0C, 0x5D, 0x6A, 0x1B, 0x2F, 0x7E, 0x90};
  static constexpr kvID kIID = kvID::Make(0x3C9E5F21, 0x7A44, 0x4B18, kIIDTail);

  // Slot 3. The service registered under contractID, made once per process on
  // first lookup, as interface iid (one reference added). KV_ERROR_NOT_INITIALIZED
  // once the runtime has stopped, KV_ERROR_NO_SUCH_CONTRACT, KV_ERROR_NO_INTERFACE.
  virtual kvStatus GetServiceByContractID(const char* contractID, const kvID& iid,
                                          void** result) = 0;

 protected:
  ~kvIServiceManager() = default;
};

// Starts the runtime for this process; its services become available. When
// `result` is not null it receives the service manager with one reference.
// `daemonPath` names the IPC daemon executable that the lock service starts when
// none runs (null: the KVIPC_DAEMON setting, else ipc-daemon beside the running
// executable); `reserved` must be null. Returns KV_OK (also when already started),
// KV_ERROR_INVALID_ARG. Any thread, though start and stop are meant for the main
// thread.
kvStatus KV_InitOrrimax2(kvIServiceManager** result, const char* daemonPath, kvISupports* reserved);

// Stops the runtime: releases `serviceManager` when not null, shuts every service
// down (the lock service closes its connections) and drops the runtime's own
// references. References that callers still hold stay valid, but their calls fail
// with KV_ERROR_NOT_INITIALIZED. KV_OK, or KV_ERROR_NOT_INITIALIZED when it was not
// started.
kvStatus KV_ShutdownOrrimax(kvIServiceManager* serviceManager);

// Holds one counted reference and releases it when it ends.
class kvCOMPtr_base {
 public:
  explicit kvCOMPtr_base(kvISupports* raw = nullptr) : mRawPtr(raw) {}
  ~kvCOMPtr_base();
  kvCOMPtr_base(const kvCOMPtr_base&) = delete;
  kvCOMPtr_base& operator=(const kvCOMPtr_base&) = delete;

  // Takes over a reference the caller already counted; releases the one held.
  void assign_assuming_AddRef(kvISupports* raw);

 protected:
  kvISupports* mRawPtr;
};

struct kvGetServiceByContractIDHelper;

// A counted reference to interface T.
template <class T>
class kvCOMPtr : public kvCOMPtr_base {
 public:
  kvCOMPtr() = default;
  // Fills this with the looked-up service's T interface (see
  // kvGetServiceByContractID); empty when the lookup failed.
  kvCOMPtr(const kvGetServiceByContractIDHelper& helper) { *this = helper; }
  kvCOMPtr& operator=(const kvGetServiceByContractIDHelper& helper);

  T* get() const { return static_cast<T*>(mRawPtr); }
  T* operator->() const { return get(); }
  explicit operator bool() const { return mRawPtr != nullptr; }
};

// What kvGetServiceByContractID hands to a counted reference.
struct kvGetServiceByContractIDHelper {
  const char* contractID;
  kvIServiceManager* serviceManager;
  kvStatus* status;
  // Looks the service up as interface iid into *result; stores the status.
  kvStatus operator()(const kvID& iid, void** result) const;
};

// Looks a service up by contract id through `serviceManager` (null: the runtime's
// own); assigning the result to a kvCOMPtr<T> fills it with the interface that
// T::kIID names. When `status` is not null it receives KV_OK or the failure
// (KV_ERROR_NOT_INITIALIZED, KV_ERROR_NO_SUCH_CONTRACT, KV_ERROR_NO_INTERFACE,
// KV_ERROR_INVALID_ARG for a null contract id). Any thread.
inline kvGetServiceByContractIDHelper kvGetServiceByContractID(const char* contractID,
                                                               kvIServiceManager* serviceManager,
                                                               kvStatus* status = nullptr) {
  return {contractID, serviceManager, status};
}

template <class T>
kvCOMPtr<T>& kvCOMPtr<T>::operator=(const kvGetServiceByContractIDHelper& helper) {
  void* raw = nullptr;
  helper(T::kIID, &raw);
  // Interfaces derive from kvISupports alone, so T* and kvISupports* coincide.
  assign_assuming_AddRef(static_cast<T*>(raw));
  return *this;
}

#endif  // PLATFORM_ORRIMAX_H_
