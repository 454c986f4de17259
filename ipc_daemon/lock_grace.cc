/*
 * Shortens the dispatch loop's wait to what is left of an open grace.
 */
#include "lock_grace.h"

#include <algorithm>

namespace kvipc {

int64_t LockGrace::WaitMs(int64_t bound_ms, uint64_t now_ns) const {
  if (end_ns_ == 0) return bound_ms;
  // Rounded up, so 1 ns left waits 1 ms rather than 0, which would make the loop spin.
  int64_t left = now_ns >= end_ns_ ? 0 : int64_t((end_ns_ - now_ns + 999999) / 1000000);
  return bound_ms < 0 ? left : std::min(bound_ms, left);
}

}  // namespace kvipc
