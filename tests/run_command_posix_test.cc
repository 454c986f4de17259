// The command ipcctl runs gets its variables without the caller's environment
// changing under the caller's other threads.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "run_command.h"

extern char** environ;

namespace {

TEST(RunCommandTest, TheCommandsVariablesLeaveTheCallersEnvironmentAsItWas) {
  setenv("KVIPC_RUN_TEST_PASSED", "through", 1);
  setenv("KVIPC_RUN_TEST_KEPT", "caller", 1);
  char** const table = environ;
  // A reader on another thread, as a cluster session's HTTP client is.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) (void)getenv("KVIPC_RUN_TEST_ABSENT");
  });
  kvipc::RunOptions run;
  run.shell = true;
  run.env = {
      {"KVIPC_RUN_TEST_NEW", "1"}, {"KVIPC_RUN_TEST_KEPT", "command"}, {"KVIPC_RUN_TEST_NEW", "2"}};
  for (int k = 0; k < 40; ++k) run.env.push_back({"KVIPC_RUN_TEST_MANY_" + std::to_string(k), "x"});
  char line[] =
      "test \"$KVIPC_RUN_TEST_NEW\" = 2 && test \"$KVIPC_RUN_TEST_KEPT\" = command && "
      "test \"$KVIPC_RUN_TEST_PASSED\" = through && test \"$KVIPC_RUN_TEST_MANY_39\" = x";
  char* argv[] = {line, nullptr};
  int status = -1;
  std::string why;
  EXPECT_EQ(kvipc::RunCommand(argv, run, &status, &why), KV_OK) << why;
  done = true;
  reader.join();
  EXPECT_EQ(status, 0) << "the command did not see the variables it was given";
  EXPECT_EQ(environ, table) << "the caller's environment table moved";
  EXPECT_EQ(getenv("KVIPC_RUN_TEST_NEW"), nullptr);
  EXPECT_STREQ(getenv("KVIPC_RUN_TEST_KEPT"), "caller");
}

}  // namespace
