// The etcd members a test starts end with it: a helper process starts one and is
// killed outright, and the member goes too.

#include "etcd_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "cluster_fixture.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

KV_TEST_HELPER(start_etcd_member) {
  kvcluster::EtcdProcesses etcd;
  std::string why;
  if (!etcd.Start(kvcluster::EtcdProcesses::Options{}, &why)) {
    fprintf(stderr, "%s\n", why.c_str());
    return 3;
  }
  printf("member %d in %s started\n", etcd.pid(0), etcd.dir().c_str());
  fflush(stdout);
  pause();
  return 0;
}

// Whether the process runs: it exists and is not a zombie waiting to be reaped.
bool Running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z' &&
         text[paren + 2] != 'X';
}

TEST(EtcdProcessTest, AMemberDiesWithTheProcessThatStartedIt) {
  REQUIRE_ETCD();
  Subprocess helper(kvtest::HelperArgv("start_etcd_member", {}));
  ASSERT_TRUE(helper.WaitForOutput("started")) << helper.Stderr();
  int member = 0;
  char dir[256] = {0};
  ASSERT_EQ(2, sscanf(helper.Stdout().c_str(), "member %d in %255s started", &member, dir))
      << helper.Stdout();
  ASSERT_TRUE(Running(member)) << "the member " << member << " does not run";
  helper.Kill(SIGKILL);
  helper.Wait();
  bool gone = kvtest::WaitUntil([&] { return !Running(member); });
  if (!gone) kill(member, SIGKILL);  // the test fails, and leaves no stray member
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  EXPECT_TRUE(gone) << "etcd member " << member << " outlived the killed process that started it";
}

}  // namespace
