// Takes a named lock, runs a command while holding it (by default `ipcctl locks`,
// which then lists this program as the holder), and gives the lock back when the
// guard goes out of scope.
//
//   lock_and_run [NAME [COMMAND]]

#include <kvipc/kvipc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

struct SessionCloser {
  void operator()(kvipc_session* s) const { kvipc_session_close(s); }
};
using Session = std::unique_ptr<kvipc_session, SessionCloser>;

std::runtime_error Failure(const std::string& what, kvipc_status st) {
  return std::runtime_error(what + ": " + kvipc_status_text(st));
}

// Holds a lock for its lifetime.
class LockGuard {
 public:
  LockGuard(kvipc_session* s, std::string name, uint32_t timeout_ms)
      : s_(s), name_(std::move(name)) {
    kvipc_status st = kvipc_lock_timeout(s_, name_.c_str(), timeout_ms);
    if (KVIPC_FAILED(st)) throw Failure(name_, st);
    abandoned_ = st == KVIPC_LOCK_ABANDONED;
  }
  ~LockGuard() { kvipc_unlock(s_, name_.c_str()); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool abandoned() const { return abandoned_; }

 private:
  kvipc_session* s_;
  std::string name_;
  bool abandoned_ = false;
};

}  // namespace

int main(int argc, char** argv) try {
  std::string name = argc > 1 ? argv[1] : "example.cpp";
  std::string command = argc > 2 ? argv[2] : "ipcctl locks";
  kvipc_session* raw = nullptr;
  if (kvipc_status st = kvipc_session_open(nullptr, 0, &raw); KVIPC_FAILED(st))
    throw Failure(std::string("cannot reach the daemon (") + kvipc_last_reason() + ")", st);
  Session session(raw);
  LockGuard lock(session.get(), name, 5000);
  kvipc_party me{};
  kvipc_holder(session.get(), name.c_str(), &me);
  std::printf("holding %s as process %lu%s; running: %s\n", name.c_str(),
              static_cast<unsigned long>(me.process_id),
              lock.abandoned() ? " (its last holder ended holding it)" : "", command.c_str());
  std::fflush(stdout);
  return std::system(command.c_str()) == 0 ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "lock_and_run: %s\n", e.what());
  return 1;
}
