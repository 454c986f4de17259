// The quoting of a Windows command line, which the C runtime of the started
// program must split back into the very arguments given.

#include "command_line.h"

#include <gtest/gtest.h>

namespace {

TEST(CommandLineQuotingTest, EachArgumentComesBackAsGiven) {
  const struct {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\file", "C:\\dir\\file"},      // backslashes alone stay as they are
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},  // ... but double before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},            // a backslash before a quote
      {"tab\there", "\"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.quoted, kvipc::QuoteArgument(c.arg)) << c.arg;
  EXPECT_EQ("./Tarnwick -child \"a b\"", kvipc::CommandLine({"./Tarnwick", "-child", "a b"}));
  // The writer that allocates nothing gives the same line, measured, then filled.
  std::vector<std::string> args;
  std::vector<char*> argv;
  for (const auto& c : cases) args.push_back(c.arg);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string line(kvipc::WriteCommandLine(argv.data(), nullptr), '\0');
  EXPECT_EQ(line.size(), kvipc::WriteCommandLine(argv.data(), line.data()));
  EXPECT_EQ(kvipc::CommandLine(args), line);
}

}  // namespace
