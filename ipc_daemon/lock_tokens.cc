#include "lock_tokens.h"

#include <chrono>
#include <random>

namespace kvipc {

void LockTokens::Start() {
  std::random_device rd;
  uint64_t now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t g = (uint64_t(rd()) << 32) ^ rd() ^ now;
  generation_ = g != 0 ? g : 1;
  last_ = 0;
}

}  // namespace kvipc
