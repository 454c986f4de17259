// The Vornet library exports exactly one symbol, by its plain name.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

TEST(VornetLibraryTest, ExportsExactlyOneSymbol) {
  std::string cmd = "nm -D --defined-only " + kvtest::BinDir() + "/modules/vornet.so";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::vector<std::string> symbols;
  char line[512];
  while (fgets(line, sizeof(line), p) != nullptr) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    // Each nm line ends in the symbol's name, so the text after the last blank is kept; without a
    // blank, npos + 1 wraps to 0 and the whole line stays.
    symbols.push_back(s.substr(s.rfind(' ') + 1));
  }
  // A failing nm stops the test here, before its output is counted.
  ASSERT_EQ(0, pclose(p));
  ASSERT_EQ(1u, symbols.size()) << testing::PrintToString(symbols);
  EXPECT_EQ("IPC_GetModules", symbols[0]);
}

}  // namespace
