// ipcctl where POSIX signals show it: a SIGTERM to `ipcctl lock` reaches its
// command while the lock is still held.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

std::atomic<bool> gTerm{false};

// Says it is ready, waits for SIGTERM, then reports whether its lock is still
// held and ends with 3.
KV_TEST_HELPER(until_term) {
  signal(SIGTERM, [](int) { gTerm = true; });
  printf("ready\n");
  fflush(stdout);
  while (!gTerm) pause();
  std::unique_ptr<kvipc::LockSession> s;
  std::vector<kvipc::LockInfo> locks;
  if (KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(args.at(0)), &s)) &&
      KV_SUCCEEDED(s->List(&locks)) && locks.size() == 1 && locks[0].name == "fwd")
    printf("still held while ending\n");
  return 3;
}

TEST(IpcctlPosixTest, TermReachesTheCommandAndTheLockOutlastsIt) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "lock", "fwd"};
  for (const std::string& a : kvtest::HelperArgv("until_term", {socket})) argv.push_back(a);
  Subprocess lock(argv, {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
  ASSERT_TRUE(lock.WaitForOutput("ready\n")) << lock.Stderr();
  lock.Kill(SIGTERM);
  EXPECT_EQ(3, lock.Wait()) << "ipcctl ends with its command's status";
  EXPECT_NE(std::string::npos, lock.Stdout().find("still held while ending")) << lock.Stdout();
  std::unique_ptr<kvipc::LockSession> s;
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s));
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, s->List(&locks));
  EXPECT_TRUE(locks.empty()) << "given back once the command ended";
  daemon.Kill(SIGTERM);
  EXPECT_EQ(0, daemon.Wait());
}

}  // namespace
