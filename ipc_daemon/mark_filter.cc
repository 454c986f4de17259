#include "mark_filter.h"

#include <cmath>

namespace kvipc {
namespace {

// Two 64-bit hashes of the name (FNV-1a, then a finaliser over it) make the
// kHashes probes h1 + i * h2: the same on every platform, 32-bit ones included.
struct Probes {
  uint64_t h1, h2;
};
Probes Hash(std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  uint64_t m = h;
  m ^= m >> 33;
  m *= 0xff51afd7ed558ccdull;
  m ^= m >> 33;
  m *= 0xc4ceb9fe1a85ec53ull;
  m ^= m >> 33;
  return {h, m | 1};
}

}  // namespace

void MarkFilter::Add(std::string_view name) {
  if (words_.empty()) words_.assign(kBits / 64, 0);
  Probes p = Hash(name);
  for (int i = 0; i < kHashes; ++i) {
    uint64_t bit = (p.h1 + uint64_t(i) * p.h2) % kBits;
    words_[bit / 64] |= uint64_t(1) << (bit % 64);
  }
  ++count_;
}

bool MarkFilter::MayContain(std::string_view name) const {
  if (words_.empty()) return false;
  Probes p = Hash(name);
  for (int i = 0; i < kHashes; ++i) {
    uint64_t bit = (p.h1 + uint64_t(i) * p.h2) % kBits;
    if ((words_[bit / 64] & (uint64_t(1) << (bit % 64))) == 0) return false;
  }
  return true;
}

void MarkFilter::Clear() {
  std::vector<uint64_t>().swap(words_);
  count_ = 0;
}

double MarkFilter::FalseAbandonedRate(uint64_t names) {
  return std::pow(1.0 - std::exp(-double(kHashes) * double(names) / double(kBits)), kHashes);
}

}  // namespace kvipc
