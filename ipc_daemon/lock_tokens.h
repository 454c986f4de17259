#ifndef IPC_DAEMON_LOCK_TOKENS_H_
#define IPC_DAEMON_LOCK_TOKENS_H_

// This daemon's generation and the tokens of its grants. Tokens only go up, across
// daemons too, whatever the journal says or was lost: each daemon counts on from
// the wall clock's nanoseconds since 1970 at its start (or from the journal's
// last token, when that is higher), one a grant. Grants come far slower than one a
// nanosecond, so no token is ever above the wall clock's reading when it was
// granted: a later daemon starts above every token of those before it, and a
// reclaim that names a token above both this daemon's last and the clock now
// names one no daemon issued (while the clock does not go back; should it, the
// journal's last token still holds the line). The count starts at most at
// kTokenCeiling, so it never wraps. Dispatch thread only.

#include <cstdint>

#include "lock_protocol.h"

namespace kvipc {

class LockTokens {
 public:
  // Above any token a daemon of ours will reach: 2^63 ns is the year 2262.
  static constexpr uint64_t kTokenCeiling = uint64_t(1) << 63;

  // A new daemon: a generation drawn from the system's entropy and the clock, so
  // that two daemons at one endpoint, one after the other, have different ones,
  // and tokens from the wall clock's floor now (above, when the clock reads more
  // than kTokenCeiling: a clock that wrong gives the ceiling).
  void Start();
  uint64_t generation() const { return generation_; }
  uint64_t last() const { return last_; }

  LockGrant Next() { return {++last_, generation_}; }
  // Grants after this one count on from above `token` (the previous daemon's last,
  // or a reclaimed grant), if some daemon could have issued it.
  void Raise(uint64_t token) {
    if (MayHaveIssued(token) && token > last_) last_ = token;
  }
  // Whether some daemon, this one or one before it, could have granted `token`:
  // at most this one's last, or the wall clock's floor now.
  bool MayHaveIssued(uint64_t token) const;

 private:
  uint64_t generation_ = 0;
  uint64_t last_ = 0;
};

// The wall clock's nanoseconds since 1970 now, at most kTokenCeiling (read to the
// clock's own step: 1 ns on Linux, 100 ns on Windows, far below the time from one
// daemon's last grant to the next daemon's start). Any thread.
uint64_t TokenFloorNow();

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_TOKENS_H_
