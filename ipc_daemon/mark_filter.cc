/*
 * Sets and tests bits for names in one fixed-size array, and turns that array into hex text and
 * back. Add and MayContain must compute the same probes, and saved text fits only a filter with
 * the same Hash, kBits and kHashes. An empty words_ stands for a filter without names.
 */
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
  // The low bit makes h2 odd; as kBits is a power of two, the four probes of a name then fall on
  // four different bits.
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

std::string MarkFilter::Save() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (words_.empty()) return out;
  out.reserve(words_.size() * 16);
  for (uint64_t w : words_)
    for (int shift = 60; shift >= 0; shift -= 4) out += kDigits[(w >> shift) & 15];
  return out;
}

bool MarkFilter::Load(std::string_view text, uint64_t count) {
  if (text.size() != kBits / 4) return false;
  // Decoded into a local vector, so a bad digit leaves the filter as it was.
  std::vector<uint64_t> words(kBits / 64, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return false;
    words[i / 16] = (words[i / 16] << 4) | uint64_t(d);
  }
  words_.swap(words);
  count_ = count;
  return true;
}

double MarkFilter::FalseAbandonedRate(uint64_t names) {
  return std::pow(1.0 - std::exp(-double(kHashes) * double(names) / double(kBits)), kHashes);
}

}  // namespace kvipc
