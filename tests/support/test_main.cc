/*
 * Runs a registered helper role when the arguments ask for one, otherwise the GoogleTest suite.
 */
#include <gtest/gtest.h>

namespace kvtest {
int RunHelperIfAsked(int argc, char** argv, bool* ran);
}

int main(int argc, char** argv) {
  bool ran = false;
  int rc = kvtest::RunHelperIfAsked(argc, argv, &ran);
  if (ran) return rc;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
