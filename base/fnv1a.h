#ifndef BASE_FNV1A_H_
#define BASE_FNV1A_H_

// The 64-bit FNV-1a hash of a byte string: the same on every platform, 32-bit ones
// included, so that what it feeds (a slot's check in the shared lock table, the
// dropped marks' filter kept in the journal) means the same to every build. Pure;
// any thread.

#include <cstdint>
#include <string_view>

namespace kvipc {

inline uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

}  // namespace kvipc

#endif  // BASE_FNV1A_H_
