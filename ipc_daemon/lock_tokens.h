#ifndef IPC_DAEMON_LOCK_TOKENS_H_
#define IPC_DAEMON_LOCK_TOKENS_H_

// This daemon's generation and the tokens of its grants: they count up, so that
// a gone client's locks are ordered by them. Dispatch thread only.

#include <cstdint>

#include "lock_protocol.h"

namespace kvipc {

class LockTokens {
 public:
  // A new daemon: a generation drawn from the system's entropy and the clock, so
  // that two daemons at one endpoint, one after the other, have different ones.
  void Start();
  uint64_t generation() const { return generation_; }
  uint64_t last() const { return last_; }

  LockGrant Next() { return {++last_, generation_}; }
  // Grants after this one count on from at least `token` (the previous daemon's
  // last, or a reclaimed grant).
  void Raise(uint64_t token) {
    if (token > last_) last_ = token;
  }

 private:
  uint64_t generation_ = 0;
  uint64_t last_ = 0;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_TOKENS_H_
