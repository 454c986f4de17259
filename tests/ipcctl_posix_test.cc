// ipcctl where POSIX shows it: signals to `ipcctl lock` reach its command once
// while the lock is still held, and the command alone inherits the lock's
// descriptor.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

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

// Says it is ready, then says "got SIGNAL" for each SIGINT, SIGTERM and SIGHUP it
// gets, until the file args[0] appears.
KV_TEST_HELPER(count_signals) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    signal(sig, [](int got) {
      const char* text = got == SIGINT    ? "got SIGINT\n"
                         : got == SIGTERM ? "got SIGTERM\n"
                                          : "got SIGHUP\n";
      if (write(1, text, strlen(text)) < 0) _exit(9);
    });
  printf("ready\n");
  fflush(stdout);
  return kvtest::WaitUntil([&] { return !kvtest::ReadFile(args.at(0)).empty(); }) ? 0 : 1;
}

// Runs args as `setsid ARGS...` does: in a session (and group) of its own. A
// child the tests start leads a group of its own already, and a group leader
// cannot start a session: leading the group is what the signal cases need.
KV_TEST_HELPER(in_new_session) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (setsid() < 0 && getpgrp() != getpid()) return 125;
  execv(argv[0], argv.data());
  return 126;
}

// Whether /proc/PID/fdinfo/FD says the descriptor is open with close-on-exec.
std::string CloseOnExec(const std::string& pid, const std::string& fd) {
  std::ifstream info("/proc/" + pid + "/fdinfo/" + fd);
  std::string key, flags;
  while (info >> key >> flags)
    if (key == "flags:")
      return (std::stoul(flags, nullptr, 8) & O_CLOEXEC) ? "cloexec" : "inherited";
  return "closed";
}

// Tells what became of the lock's descriptor: open in the command without
// close-on-exec, still close-on-exec in ipcctl.
KV_TEST_HELPER(lock_fd) {
  const char* fd = getenv("KVIPC_LOCK_FD");
  if (fd == nullptr) {
    printf("no KVIPC_LOCK_FD\n");
    return 0;
  }
  printf("command: %s, ipcctl: %s\n", CloseOnExec("self", fd).c_str(),
         CloseOnExec(std::to_string(getppid()), fd).c_str());
  return 0;
}

TEST(IpcctlPosixTest, OnlyTheCommandInheritsTheLockDescriptor) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  for (bool close : {false, true}) {
    std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "lock"};
    if (close) argv.push_back("--close");
    argv.push_back("fd");
    for (const std::string& a : kvtest::HelperArgv("lock_fd", {})) argv.push_back(a);
    Subprocess lock(argv, {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
    EXPECT_EQ(0, lock.Wait()) << lock.Stderr();
    EXPECT_EQ(close ? "no KVIPC_LOCK_FD\n" : "command: inherited, ipcctl: cloexec\n",
              lock.Stdout());
  }
  daemon.Kill(SIGTERM);
  EXPECT_EQ(0, daemon.Wait());
}

// A signal reaches the command exactly once, whether it was sent to ipcctl alone
// or to ipcctl's whole process group (as a supervisor, or `kill -INT -PGID`, does),
// and one passed on is not passed on again at a later wake-up (a second signal).
TEST(IpcctlPosixTest, ASignalReachesTheCommandOnce) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  struct Sent {
    int sig;
    const char* got;
  };
  const Sent kInt{SIGINT, "got SIGINT\n"}, kTerm{SIGTERM, "got SIGTERM\n"},
      kHup{SIGHUP, "got SIGHUP\n"};
  struct Case {
    std::vector<Sent> sent;
    bool group;
  } cases[] = {
      {{kInt}, false}, {{kTerm}, false}, {{kHup}, false}, {{kHup, kTerm}, false},
      {{kInt}, true},  {{kTerm}, true},  {{kHup}, true},  {{kHup, kTerm}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string all;
    for (const Sent& s : c.sent) all += s.got;
    SCOPED_TRACE(all + (c.group ? " to the group" : " to ipcctl"));
    const std::string done = dir.path() + "/done" + std::to_string(n++);
    // ipcctl leads a session and group of its own, which the test may signal whole.
    std::vector<std::string> ipcctl = {kvtest::Exe("ipcctl"), "lock", "sig"};
    for (const std::string& a : kvtest::HelperArgv("count_signals", {done})) ipcctl.push_back(a);
    std::vector<std::string> argv = kvtest::HelperArgv("in_new_session", ipcctl);
    Subprocess lock(argv, {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
    ASSERT_TRUE(lock.WaitForOutput("ready\n")) << lock.Stderr();
    ASSERT_EQ(lock.pid(), getpgid(lock.pid())) << "ipcctl leads its group";
    std::string heard = "ready\n";
    for (const Sent& s : c.sent) {
      ASSERT_EQ(0, kill(c.group ? -lock.pid() : lock.pid(), s.sig));
      heard += s.got;
      ASSERT_TRUE(lock.WaitForOutput(heard)) << lock.Stdout();
    }
    std::ofstream(done) << "done";
    EXPECT_EQ(0, lock.Wait()) << lock.Stderr();
    EXPECT_EQ("ready\n" + all, lock.Stdout()) << "each exactly once, in order";
  }
  daemon.Kill(SIGTERM);
  EXPECT_EQ(0, daemon.Wait());
}

}  // namespace

// Output that cannot be written is said, as lslocks says it: "write error", and
// the status that tells a script the listing or report is not whole.
TEST(IpcctlPosixTest, AFailedWriteSaysWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  std::unique_ptr<kvipc::LockSession> holder;
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &holder));
  ASSERT_EQ(KV_OK, holder->Acquire("listed", false));
  const std::string ipcctl = kvtest::Exe("ipcctl"), trace = dir.path() + "/t.jsonl";
  for (const std::string& command :
       {ipcctl + " locks", ipcctl + " locks -J", ipcctl + " record -o " + trace + " -- true",
        ipcctl + " report " + trace}) {
    SCOPED_TRACE(command);
    Subprocess run({"/bin/sh", "-c", "exec " + command + " >/dev/full"},
                   {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
    EXPECT_EQ(74, run.Wait());
    EXPECT_EQ("ipcctl: write error: No space left on device\n",
              kvtest::PlainLineEnds(run.Stderr()));
  }
  holder.reset();
  daemon.Kill(SIGTERM);
  EXPECT_EQ(0, daemon.Wait());
}
