// A kvipc_session of the local daemon: the client library's LockSession as is.

#include "lock_client.h"
#include "session_backend.h"

namespace kvcapi {
namespace {

// Forwards each session call to one owned LockSession, so the C API can drive a local daemon
// through the same interface as a cluster. OpenDaemonBackend opens the LockSession first and wraps
// it only on success, so a constructed backend has a session to forward to. Statuses come back
// unaltered.
class DaemonBackend final : public SessionBackend {
 public:
  explicit DaemonBackend(std::unique_ptr<kvipc::LockSession> session)
      : session_(std::move(session)) {}
  kvStatus Acquire(std::string_view name, bool wait, kvipc::Deadline deadline) override {
    return session_->Acquire(name, wait, deadline);
  }
  kvStatus Release(std::string_view name) override { return session_->Release(name); }
  kvStatus Token(std::string_view name, kvipc::LockGrant* out) const override {
    return session_->Token(name, out);
  }
  kvStatus List(std::vector<kvipc::LockInfo>* out) override { return session_->List(out); }
  kvStatus Service() override { return session_->Service(); }
  intptr_t watch_handle() const override { return session_->watch_handle(); }
  std::vector<std::string> Lost() const override { return session_->Lost(); }
  // Closes the session but keeps the object: session_ stays non-null, so a later call still has
  // something to forward to.
  void Interrupt() override { session_->Close(); }

 private:
  std::unique_ptr<kvipc::LockSession> session_;
};

}  // namespace

kvStatus OpenDaemonBackend(const kvipc::ConnectOptions& options,
                           std::unique_ptr<SessionBackend>* out, std::string* why) {
  std::unique_ptr<kvipc::LockSession> session;
  // On failure out is left untouched and why is whatever Open put there.
  kvStatus s = kvipc::LockSession::Open(options, &session, why);
  if (KV_FAILED(s)) return s;
  *out = std::make_unique<DaemonBackend>(std::move(session));
  return KV_OK;
}

}  // namespace kvcapi
