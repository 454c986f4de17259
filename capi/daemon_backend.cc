// A kvipc_session of the local daemon: the client library's LockSession as is.

#include "lock_client.h"
#include "session_backend.h"

namespace kvcapi {
namespace {

// Adapter that owns one LockSession and passes each call straight to it; only the shared flag
// needs translating. Unlike the cluster backend it also overrides deadlock(), which is where the C
// API finds the text for a refused wait.
class DaemonBackend final : public SessionBackend {
 public:
  explicit DaemonBackend(std::unique_ptr<kvipc::LockSession> session)
      : session_(std::move(session)) {}
  kvStatus Acquire(std::string_view name, bool wait, kvipc::Deadline deadline,
                   bool shared) override {
    return session_->Acquire(name, wait, deadline,
                             shared ? kvipc::LockMode::kShared : kvipc::LockMode::kExclusive);
  }
  kvStatus Release(std::string_view name) override { return session_->Release(name); }
  kvStatus Token(std::string_view name, kvipc::LockGrant* out) const override {
    return session_->Token(name, out);
  }
  kvStatus List(std::vector<kvipc::LockInfo>* out) override { return session_->List(out); }
  kvStatus Service() override { return session_->Service(); }
  intptr_t watch_handle() const override { return session_->watch_handle(); }
  std::vector<std::string> Lost() const override { return session_->Lost(); }
  // Closes the session but keeps the object, so a call still blocked in it on another thread has
  // something to return through. It is destroyed only with this backend.
  void Interrupt() override { session_->Close(); }
  std::string deadlock() const override { return session_->deadlock(); }

 private:
  std::unique_ptr<kvipc::LockSession> session_;
};

}  // namespace

// Opens the session first, then has it act for the inherited hold if asked. *out is set only once
// both have succeeded, so a failure leaves the caller's pointer as it was.
kvStatus OpenDaemonBackend(const kvipc::ConnectOptions& options, bool for_parent,
                           std::unique_ptr<SessionBackend>* out, std::string* why) {
  const intptr_t parent = for_parent ? kvipc::InheritedLockConnection() : -1;
  // Tested before LockSession::Open, so a process with no inherited connection fails without
  // opening a session.
  if (for_parent && parent < 0) {
    if (why != nullptr)
      *why = std::string(kvipc::kLockConnectionEnv) + " names no connection: no hold to act for";
    return KV_ERROR_INVALID_ARG;
  }
  std::unique_ptr<kvipc::LockSession> session;
  kvStatus s = kvipc::LockSession::Open(options, &session, why);
  if (KV_FAILED(s)) return s;
  // ActFor runs only when for_parent is set. If it fails, the session just opened is destroyed on
  // return.
  if (for_parent && KV_FAILED(s = session->ActFor(parent))) {
    if (why != nullptr)
      *why = std::string(kvipc::kLockConnectionEnv) + "=" + std::to_string(parent) +
             (s == KV_ERROR_INVALID_ARG ? ": not a connection to this daemon"
                                        : ": the daemon did not take the hold's vouch");
    return s;
  }
  *out = std::make_unique<DaemonBackend>(std::move(session));
  return KV_OK;
}

}  // namespace kvcapi
