#include "kv_id.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Positions of the dashes in the braced text; every other inner position is a
// hex digit, two per stored byte in the order the fields are written.
bool IsDashAt(size_t i) {
  return i == 9 || i == 14 || i == 19 || i == 24;
}

}  // namespace

bool KV_ParseID(const char* text, kvID* out) {
  if (text == nullptr || text[0] != '{') return false;
  uint8_t digits[32];
  size_t n = 0;
  for (size_t i = 1; i < kKvIDTextLength - 1; ++i) {
    if (text[i] == '\0') return false;
    if (IsDashAt(i)) {
      if (text[i] != '-') return false;
      continue;
    }
    int v = HexValue(text[i]);
    if (v < 0) return false;
    digits[n++] = static_cast<uint8_t>(v);
  }
  if (text[kKvIDTextLength - 1] != '}' || text[kKvIDTextLength] != '\0') return false;

  auto field = [&](size_t first, size_t count) {
    uint32_t v = 0;
    for (size_t i = 0; i < count; ++i) v = v << 4 | digits[first + i];
    return v;
  };
  uint8_t tail[8];
  for (int i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(field(16 + 2 * i, 2));
  *out = kvID::Make(field(0, 8), static_cast<uint16_t>(field(8, 4)),
                    static_cast<uint16_t>(field(12, 4)), tail);
  return true;
}

void KV_FormatID(const kvID& id, char out[kKvIDTextLength + 1]) {
  static const char kHex[] = "0123456789ABCDEF";
  // Text order of the digits: the integer fields most significant first, then the
  // eight bytes as stored.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  size_t pos = 0;
  out[pos++] = '{';
  for (int k = 0; k < 16; ++k) {
    if (IsDashAt(pos)) out[pos++] = '-';
    uint8_t b = id.bytes[order[k]];
    out[pos++] = kHex[b >> 4];
    out[pos++] = kHex[b & 0xF];
  }
  out[pos++] = '}';
  out[pos] = '\0';
}
