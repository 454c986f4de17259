/*
 * Seeds a daemon's generation and token count, and judges tokens against that count and the wall
 * clock.
 */
#include "lock_tokens.h"

#include <algorithm>
#include <chrono>
#include <random>

#include "lock_entry.h"

namespace kvipc {

uint64_t TokenFloorNow() {
  using namespace std::chrono;
  int64_t ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
  // A negative reading would turn into a huge number once cast to unsigned.
  if (ns <= 0) return 0;
  return std::min(uint64_t(ns), LockTokens::kTokenCeiling);
}

void LockTokens::Start() {
  std::random_device rd;
  uint64_t g = (uint64_t(rd()) << 32) ^ rd() ^ LockClockNs();
  // Zero stays the mark of a daemon not yet started.
  generation_ = g != 0 ? g : 1;
  last_ = TokenFloorNow();
}

bool LockTokens::MayHaveIssued(uint64_t token) const {
  return token <= std::max(last_, TokenFloorNow());
}

}  // namespace kvipc
