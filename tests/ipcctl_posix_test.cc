// ipcctl and the auto-started daemon where POSIX signals and files show it: a
// SIGTERM to `ipcctl lock` reaches its command while the lock is still held, and
// the daemon's own log is timestamped and rotated.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>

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

TEST(IpcctlPosixTest, AutoStartedDaemonLogIsTimestampedAndRotated) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // Started as clients start it, with a small log limit and a line per lock call.
  Subprocess start({kvtest::Exe("ipc-daemon"), "--auto", "--socket", socket, "--no-module-dir",
                    "--trace-locks", "--log-limit", "4096", "--idle-exit", "1"});
  EXPECT_EQ(0, start.Wait());
  std::unique_ptr<kvipc::LockSession> s;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] { return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s)); }));
  const std::string log = kvipc::ResolveEndpoint(socket).log_file;
  // Each pair logs two lines of about 90 bytes: enough to pass the limit twice.
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(KV_OK, s->Acquire("rotating", false));
    ASSERT_EQ(KV_OK, s->Release("rotating"));
  }
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, s->List(&locks));  // after this answer, the turn's output is out
  struct stat st;
  ASSERT_EQ(0, stat((log + ".1").c_str(), &st))
      << "the old log was kept once: " << kvtest::ReadFile(log).size() << " bytes in " << log;
  EXPECT_LE(size_t(st.st_size), 4096u + 2048u);
  ASSERT_EQ(0, stat(log.c_str(), &st));
  EXPECT_LE(size_t(st.st_size), 4096u + 2048u);
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ipc-daemon: .*)");
  for (const std::string& line : kvtest::SplitLines(kvtest::ReadFile(log + ".1")))
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_EQ(kvtest::ListDir(dir.path()).size(), 4u) << "socket, lock file, log and one old log";
  s.reset();
}

}  // namespace
