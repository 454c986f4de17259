#ifndef PLATFORM_KV_ID_H_
#define PLATFORM_KV_ID_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

// A 16-byte identifier of an interface or a module target: a 32-bit field, two
// 16-bit fields and eight single bytes. The integer fields are kept little-endian
// in `bytes` on every host, so the stored form is the same everywhere and can be
// sent as it is.
struct kvID {
  uint8_t bytes[16];

  // Builds an identifier from its fields; usable in constant initialisers.
  static constexpr kvID Make(uint32_t m0, uint16_t m1, uint16_t m2, const uint8_t (&m3)[8]) {
    kvID id{};
    for (int i = 0; i < 4; ++i) id.bytes[i] = static_cast<uint8_t>(m0 >> (8 * i));
    for (int i = 0; i < 2; ++i) id.bytes[4 + i] = static_cast<uint8_t>(m1 >> (8 * i));
    for (int i = 0; i < 2; ++i) id.bytes[6 + i] = static_cast<uint8_t>(m2 >> (8 * i));
    for (int i = 0; i < 8; ++i) id.bytes[8 + i] = m3[i];
    return id;
  }

  constexpr uint32_t m0() const {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
           uint32_t(bytes[3]) << 24;
  }
  constexpr uint16_t m1() const { return uint16_t(bytes[4] | bytes[5] << 8); }
  constexpr uint16_t m2() const { return uint16_t(bytes[6] | bytes[7] << 8); }

  constexpr bool operator==(const kvID& o) const {
    for (int i = 0; i < 16; ++i)
      if (bytes[i] != o.bytes[i]) return false;
    return true;
  }
};
static_assert(sizeof(kvID) == 16, "kvID is 16 bytes inline");

// Length of the text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, without a zero.
constexpr size_t kKvIDTextLength = 38;

// Parses exactly the braced text form, hex digits in either case, and nothing
// more: no blanks, no missing braces, no trailing characters. Returns false and
// leaves *out untouched on bad text. Any thread.
bool KV_ParseID(const char* text, kvID* out);

// Writes the braced form in upper case and a terminating zero to out, which must
// hold kKvIDTextLength + 1 bytes. Any thread.
void KV_FormatID(const kvID& id, char out[kKvIDTextLength + 1]);

#endif  // PLATFORM_KV_ID_H_
