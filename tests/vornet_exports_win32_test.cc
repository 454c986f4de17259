// The Vornet DLL exports exactly one name, IPC_GetModules, undecorated: read
// straight from the export table of the file.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Copies with memcpy because fields may lie at unaligned offsets. When fewer than four bytes
// remain, the result is 0.
uint32_t U32(const std::string& f, size_t at) {
  uint32_t v = 0;
  if (at + 4 <= f.size()) memcpy(&v, f.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& f, size_t at) {
  uint16_t v = 0;
  if (at + 2 <= f.size()) memcpy(&v, f.data() + at, 2);
  return v;
}

// The names in a PE file's export directory.
std::vector<std::string> ExportedNames(const std::string& f) {
  size_t pe = U32(f, 0x3C);
  EXPECT_EQ(0x00004550u, U32(f, pe)) << "PE signature";
  // The optional header comes after the 4-byte signature and the 20-byte file header.
  size_t optional = pe + 24;
  EXPECT_EQ(0x10B, U16(f, optional)) << "a 32-bit image";
  uint32_t export_rva = U32(f, optional + 96);  // data directory 0
  uint16_t sections = U16(f, pe + 6);
  size_t section_table = optional + U16(f, pe + 20);
  // Maps an RVA to a file offset through the section that covers it: with va 0x2000 and raw 0x800,
  // 0x2010 becomes 0x810. An RVA in no section gives the file's size, where U32 reads 0.
  auto to_offset = [&](uint32_t rva) -> size_t {
    for (uint16_t i = 0; i < sections; ++i) {
      size_t s = section_table + 40u * i;
      uint32_t va = U32(f, s + 12), size = U32(f, s + 8), raw = U32(f, s + 20);
      if (rva >= va && rva < va + size) return raw + (rva - va);
    }
    return f.size();
  };
  std::vector<std::string> names;
  if (export_rva == 0) return names;
  size_t dir = to_offset(export_rva);
  // This counts names, not functions, so an export by ordinal alone is not seen.
  uint32_t count = U32(f, dir + 24);
  size_t name_table = to_offset(U32(f, dir + 32));
  for (uint32_t i = 0; i < count; ++i) {
    size_t at = to_offset(U32(f, name_table + 4u * i));
    // A name outside the file still adds an empty entry, so the caller's count shows it.
    names.push_back(at < f.size() ? std::string(f.c_str() + at) : std::string());
  }
  return names;
}

TEST(VornetLibraryTest, ExportsExactlyOneSymbol) {
  std::string file = kvtest::ReadFile(kvtest::BinDir() + "/modules/vornet.dll");
  ASSERT_GT(file.size(), 1024u);
  std::vector<std::string> names = ExportedNames(file);
  ASSERT_EQ(1u, names.size()) << testing::PrintToString(names);
  EXPECT_EQ("IPC_GetModules", names[0]);
}

}  // namespace
