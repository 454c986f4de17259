// The Windows pipe's name: no two places (or users) share a pipe, and the name
// holds no backslash past its prefix.

#include "pipe_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(PipeNameTest, DifferentPlacesAndUsersNeverShareAPipe) {
  // Each of these once gave the same name as another: separators and the
  // separator of user and place were all written as one character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"me", ""},
      {"me", "C:\\t\\a-b"},
      {"me", "C:\\t\\a\\b"},
      {"me", "C:\\t\\a/b"},
      {"me", "C:\\t\\a:b"},
      {"me", "C:\\t\\a%2Fb"},
      {"me", "C:\\t\\a%252Fb"},
      {"me", "C:\\t\\a|b"},
      {"me", "C:\\t\\a%7Cb"},
      {"me-C:", "\\t\\a"},
      {"me", "-C:\\t\\a"},
      {"me|C:", "\\t\\a"},
      {"me", "C:\\t\\a"},
      {"you", "C:\\t\\a"},
      {"me", "x"},
      {"mex", ""},
  };
  std::set<std::string> names;
  for (const auto& [user, place] : cases) {
    std::string name = kvipc::PipeNameFor(user, place);
    SCOPED_TRACE(user + " / " + place + " -> " + name);
    EXPECT_TRUE(names.insert(name).second) << "shared with an earlier case";
    const std::string prefix = "\\\\.\\pipe\\kvipc-";
    ASSERT_EQ(0u, name.rfind(prefix, 0));
    EXPECT_EQ(std::string::npos, name.find('\\', prefix.size())) << "no backslash in the name";
  }
  EXPECT_EQ("\\\\.\\pipe\\kvipc-me|C:/t/ipc.sock", kvipc::PipeNameFor("me", "C:\\t\\ipc.sock"))
      << "readable";
}

}  // namespace
