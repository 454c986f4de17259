#include "mark_filter.h"

#include <cmath>

#include "fnv1a.h"
#include "hex.h"

namespace kvipc {
namespace {

// Two 64-bit hashes of the name (FNV-1a, then a finaliser over it) make the
// kHashes probes h1 + i * h2: the same on every platform, 32-bit ones included.
struct Probes {
  uint64_t h1, h2;
};
Probes Hash(std::string_view name) {
  uint64_t h = Fnv1a(name);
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
    // Overflow of the sum does no harm, since kBits divides 2^64. Bit 130, for example, is bit 2
    // of word 2.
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
  // Swapping with a temporary gives the memory back; clear() would keep the capacity.
  std::vector<uint64_t>().swap(words_);
  count_ = 0;
}

// Each word as 16 digits, its high half first.
std::string MarkFilter::Save() const {
  if (words_.empty()) return std::string();
  std::string bytes;
  bytes.reserve(words_.size() * 8);
  for (uint64_t w : words_)
    for (int shift = 56; shift >= 0; shift -= 8) bytes += char((w >> shift) & 0xff);
  return HexEncode(bytes);
}

bool MarkFilter::Load(std::string_view text, uint64_t count) {
  std::string bytes;
  if (text.size() != kBits / 4 || !HexDecode(text, &bytes)) return false;
  std::vector<uint64_t> words(kBits / 64, 0);
  for (size_t i = 0; i < bytes.size(); ++i)
    words[i / 8] = (words[i / 8] << 8) | uint64_t(static_cast<unsigned char>(bytes[i]));
  words_.swap(words);
  count_ = count;
  return true;
}

double MarkFilter::FalseAbandonedRate(uint64_t names) {
  return std::pow(1.0 - std::exp(-double(kHashes) * double(names) / double(kBits)), kHashes);
}

}  // namespace kvipc
