/*
 * Turns braced hex text into a 16-byte id and back, and pins the byte order between the two.
 * Parsing is checked against fixed bytes, against the formatter and against an id built from its
 * parts. Refused text must leave the output as it was.
 */
#include "kv_id.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(KvIDTest, ParsesFieldsLittleEndianAndFormatsBack) {
  kvID id{};
  ASSERT_TRUE(KV_ParseID("{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}", &id));
  // The first three fields are stored low byte first, so E628FC6E becomes 6E FC 28 E6; the last
  // eight bytes keep the text's order.
  const uint8_t expected[16] = {0x6E, 0xFC, 0x28, 0xE6, 0xA7, 0xA6, 0xC7, 0x48,
                                0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
  EXPECT_EQ(0, memcmp(id.bytes, expected, 16));
  EXPECT_EQ(0xE628FC6Eu, id.m0());
  EXPECT_EQ(0xA6A7u, id.m1());
  EXPECT_EQ(0x48C7u, id.m2());

  char text[kKvIDTextLength + 1];
  KV_FormatID(id, text);
  EXPECT_STREQ("{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}", text);

  // Lower-case digits must give the same id as upper-case ones.
  kvID lower{};
  ASSERT_TRUE(KV_ParseID("{e628fc6e-a6a7-48c7-adba-f241d1128fb8}", &lower));
  EXPECT_EQ(id, lower);
}

TEST(KvIDTest, MakeMatchesParse) {
  constexpr uint8_t tail[8] = {0x93, 0x2E, 0x00, 0x80, 0x5F, 0x8A, 0xDD, 0x32};
  constexpr kvID made = kvID::Make(0xA6CF90DC, 0x15B3, 0x11D2, tail);
  kvID parsed{};
  ASSERT_TRUE(KV_ParseID("{A6CF90DC-15B3-11D2-932E-00805F8ADD32}", &parsed));
  EXPECT_EQ(made, parsed);
}

TEST(KvIDTest, RejectsBadTextAndLeavesOutputUntouched) {
  const char* bad[] = {
      "",
      "E628FC6E-A6A7-48C7-ADBA-F241D1128FB8",     // no braces
      "{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8",    // no closing brace
      "{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}x",  // trailing text
      "{E628FC6E-A6A7-48C7-ADBA-F241D1128FB}",    // one digit short
      "{E628FC6EA-A6A7-48C7-ADBA-F241D1128FB8}",  // dash misplaced
      "{E628FC6E_A6A7-48C7-ADBA-F241D1128FB8}",   // wrong separator
      "{G628FC6E-A6A7-48C7-ADBA-F241D1128FB8}",   // not hex
      "{ E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}",  // blank
      "{E628FC6E-A6A7-48C7-ADBA-F241D112}",       // cut short
  };
  for (const char* text : bad) {
    kvID id{};
    // A filled pattern shows up a partial write, which a zeroed id could hide.
    memset(id.bytes, 0x5A, sizeof(id.bytes));
    EXPECT_FALSE(KV_ParseID(text, &id)) << text;
    for (uint8_t b : id.bytes) ASSERT_EQ(0x5A, b) << "half-parsed: " << text;
  }
  // Null text is refused like bad text.
  kvID id{};
  EXPECT_FALSE(KV_ParseID(nullptr, &id));
}

}  // namespace
