#ifndef CAPI_SESSION_BACKEND_H_
#define CAPI_SESSION_BACKEND_H_

// What a kvipc_session talks to: the local daemon (a LockSession) or a lock
// cluster (a ClusterSession). Each C call goes through this one interface, so
// every operation has one path; each backend keeps the statuses its own layer
// documents (a lost lock is LOCK_ERROR_LOST with the daemon,
// CLUSTER_ERROR_LEASE_LOST with the cluster).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "connection.h"
#include "kv_status.h"
#include "lock_protocol.h"

namespace kvcapi {

class SessionBackend {
 public:
  virtual ~SessionBackend() = default;
  // The calls of kvipc.h, each as documented there. The session's thread but
  // Interrupt, which any thread may call while another is blocked in the session.
  virtual kvStatus Acquire(std::string_view name, bool wait, kvipc::Deadline deadline,
                           bool shared) = 0;
  virtual kvStatus Release(std::string_view name) = 0;
  virtual kvStatus Token(std::string_view name, kvipc::LockGrant* out) const = 0;
  virtual kvStatus List(std::vector<kvipc::LockInfo>* out) = 0;
  virtual kvStatus Service() = 0;
  virtual intptr_t watch_handle() const = 0;
  virtual std::vector<std::string> Lost() const = 0;
  virtual void Interrupt() = 0;
  // The line naming the cycle of the last acquire refused with
  // LOCK_ERROR_DEADLOCK; empty where the backend finds none (the cluster's).
  virtual std::string deadlock() const { return {}; }
};

// A session of the local daemon (LockSession::Open's statuses). With
// for_parent, it acts for the connection in KVIPC_LOCK_FD (LockSession::ActFor):
// KV_ERROR_INVALID_ARG when there is none to act for. Any thread.
kvStatus OpenDaemonBackend(const kvipc::ConnectOptions& options, bool for_parent,
                           std::unique_ptr<SessionBackend>* out, std::string* why);

// A session of the lock cluster whose members the text names (null or empty: the
// KVIPC_CLUSTER setting), with a lease of ttl_seconds (0: the KVIPC_CLUSTER_TTL
// setting, else the default). KV_ERROR_INVALID_ARG for malformed or missing
// settings, ClusterSession::Open's statuses, KV_ERROR_NOT_AVAILABLE in a build
// without the cluster backend; *why says more. Any thread.
kvStatus OpenClusterBackend(const char* members, uint32_t ttl_seconds,
                            std::unique_ptr<SessionBackend>* out, std::string* why);

}  // namespace kvcapi

#endif  // CAPI_SESSION_BACKEND_H_
