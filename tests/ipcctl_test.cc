// ipcctl against a real daemon: flock-style locking, lslocks-style listing, and
// the conventions every program keeps (--version, one-line usage errors).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "display_text.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_events.h"
#include "lock_report.h"
#include "lock_trace.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"
#include "version.h"

namespace {

using kvtest::Subprocess;

// Run by ipcctl as its command. The line it prints proves two things: that the command ran at all,
// and which lock it was told it runs under. A missing variable prints as "(unset)", since a null
// pointer must not reach %s.
KV_TEST_HELPER(print_lock_env) {
  const char* name = getenv("KVIPC_LOCK");
  printf("KVIPC_LOCK=%s\n", name ? name : "(unset)");
  return 0;
}

// Prints what the grant's variables say, then waits for the file args[0].
KV_TEST_HELPER(print_grant_and_hold) {
  // The generation is printed last on purpose: a test that waits for "KVIPC_LOCK_GENERATION=" on
  // stdout then knows the token line came before it.
  for (const char* var : {"KVIPC_LOCK_TOKEN", "KVIPC_LOCK_GENERATION"}) {
    const char* value = getenv(var);
    printf("%s=%s\n", var, value ? value : "(unset)");
  }
  // Stdout is a pipe here and so fully buffered. Without the flush the lines would stay in this
  // process while it waits for a file that the test creates only after it has seen them.
  fflush(stdout);
  // The file must have content, not just exist: the test's ofstream creates it empty before it
  // writes. Ends with 1 if the file never fills within WaitUntil's bound, so a stuck test shows up
  // as a wrong status.
  return kvtest::WaitUntil([&] { return !kvtest::ReadFile(args.at(0)).empty(); }) ? 0 : 1;
}

KV_TEST_HELPER(print_abandoned) {
  const char* value = getenv("KVIPC_LOCK_ABANDONED");
  printf("KVIPC_LOCK_ABANDONED=%s\n", value ? value : "(unset)");
  return 0;
}

// Ends with the number in args[0], so that a test can tell the command's own status from those
// ipcctl gives for itself.
KV_TEST_HELPER(exit_with) {
  return atoi(args.at(0).c_str());
}

// Says it holds, waits for the file args[0], writes "ended" to args[1] and ends.
KV_TEST_HELPER(hold_until_file) {
  printf("held\n");
  fflush(stdout);
  // The outcome is kept until after the write below, so "ended" is written on a timeout too. An
  // empty args[1] therefore means that the process still runs or was ended from outside, not that
  // it gave up waiting.
  bool told = kvtest::WaitUntil([&] { return !kvtest::ReadFile(args.at(0)).empty(); });
  // The temporary stream is closed at the end of this statement, before the process returns.
  // Whoever sees this process gone, or a lock freed by its end, can rely on the text being in the
  // file.
  std::ofstream(args.at(1)) << "ended";
  return told ? 0 : 1;
}

// Starts hold_until_file with args and ends at once, leaving it running with what
// this process inherited.
KV_TEST_HELPER(leave_running) {
  // The process left behind gets this helper's own args and its stdout, so its "held" line still
  // arrives in the output the test reads from ipcctl.
  return kvtest::StartLeftRunning(kvtest::HelperArgv("hold_until_file", args)) ? 0 : 1;
}

// A daemon of its own and ipcctl pointed at it.
struct Ctl {
  // The order of these three members matters: socket is built from dir's path and daemon is
  // started with socket, and members are initialised in the order they are declared. They are
  // destroyed in reverse, so the folder outlasts the daemon's object.
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon{{kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"}};
  // The daemon is a separate process and may not listen yet when the constructor returns. Tests
  // assert this before they open a session or run ipcctl; its false on a timeout ends the test
  // with the daemon's stderr as the message.
  bool Serving() {
    return kvtest::WaitUntil(
        [&] { return daemon.Stderr().find("serving at") != std::string::npos; });
  }
  // Starts ipcctl and returns while it may still be running, so that a test can watch its output,
  // signal it or change the daemon under it. The caller waits for its end. The extra env entries
  // follow the one that names this daemon's socket.
  std::unique_ptr<Subprocess> Run(const std::vector<std::string>& args,
                                  const std::vector<std::string>& env = {}) const {
    std::vector<std::string> argv = {kvtest::Exe("ipcctl")};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess::Options o;
    o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return std::make_unique<Subprocess>(argv, o);
  }
  // What ipcctl's environment needs so that no daemon can be started for it.
  std::vector<std::string> NoDaemonToStart() const {
    // The path lies in this test's own folder, where nothing creates such a file, so an attempt to
    // start a daemon from it fails.
    return {std::string(kvipc::kDaemonEnv) + "=" + dir.path() + "/no-such-daemon"};
  }
  std::unique_ptr<kvipc::LockSession> Session() const {
    std::unique_ptr<kvipc::LockSession> s;
    // EXPECT and not ASSERT, because ASSERT returns without a value and so does not compile in a
    // function that returns one. A failure is recorded and the test goes on with whatever Open
    // left in s.
    EXPECT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s));
    return s;
  }
  // Runs while the members still exist, so the socket path is still valid. Going through `ipcctl
  // stop` also reaches a daemon that ipcctl started after the test killed the first one, which the
  // daemon member knows nothing of. The status is ignored, as there may be no daemon left to stop.
  ~Ctl() { Run({"stop"})->Wait(); }
};

std::vector<std::string> Helper(const std::string& name, std::vector<std::string> args = {}) {
  return kvtest::HelperArgv(name, args);
}

// Takes a by value, so it can be extended in place and calls can be nested: options first, then
// the lock's name, then the command's argv.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(IpcctlTest, LockTakesTheOptionsOfFlock) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  auto holder = ctl.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("busy", false));
  const std::string held_by = "ipcctl: lock 'busy' is held by pid " +
                              std::to_string(kvipc::CurrentProcessId()) + " (thread " +
                              std::to_string(kvipc::CurrentThreadId()) + ") for ";
  const std::string gave_up = "ipcctl: gave up waiting for lock 'busy' after ";
  const std::string not_a_program = ctl.dir.path() + "/not-a-program.txt";
  std::ofstream(not_a_program) << "plain text\n";
  const auto env = Helper("print_lock_env");
  const std::string usage = " (see ipcctl --help)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // a part of stderr; "" for none at all, unless status is 2
    std::string out;  // a part of stdout
  } cases[] = {
      // Busy or timed out: the conflict status, and quiet unless --verbose.
      {Join({"lock", "-n", "busy"}, env), 1, "", ""},
      {Join({"lock", "--nonblock", "busy", "--"}, env), 1, "", ""},
      {Join({"lock", "--nowait", "busy"}, env), 1, "", ""},
      {Join({"lock", "-E", "7", "-n", "busy"}, env), 7, "", ""},
      {Join({"lock", "-nE", "42", "busy"}, env), 42, "", ""},
      {Join({"lock", "-nE42", "busy"}, env), 42, "", ""},
      {Join({"lock", "-E42", "-n", "busy"}, env), 42, "", ""},
      {Join({"lock", "--verbose", "-n", "busy"}, env), 1, held_by, ""},
      {Join({"lock", "-n", "--verbose", "-x", "busy"}, env), 1, held_by, ""},
      {Join({"lock", "--conflict-exit-code=9", "-w", "0.2", "busy"}, env), 9, "", ""},
      {Join({"lock", "--verbose", "--conflict-exit-code=9", "-w", "0.2", "busy"}, env), 9,
       gave_up + "0.2 s: it is held by pid", ""},
      {Join({"lock", "--timeout=0.1", "busy"}, env), 1, "", ""},
      {Join({"lock", "--timeout", "0.1", "busy"}, env), 1, "", ""},
      {Join({"lock", "-w0.1", "busy"}, env), 1, "", ""},
      {Join({"lock", "-ow0.1", "--verbose", "busy"}, env), 1, gave_up + "0.1 s", ""},
      {Join({"lock", "--wait", "0.1", "--verbose", "busy"}, env), 1, gave_up + "0.1 s", ""},
      // -n wins over -w in either order: neither waits.
      {Join({"lock", "-n", "-w", "30", "--verbose", "busy"}, env), 1, held_by, ""},
      {Join({"lock", "-w", "30", "-n", "--verbose", "busy"}, env), 1, held_by, ""},
      {Join({"lock", "-nw30", "--verbose", "busy"}, env), 1, held_by, ""},
      // The lock had: the command's status, its name in KVIPC_LOCK.
      {Join({"lock", "-w", "2", "free", "--"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "-x", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "--on-lost", "run", "--on-lost=term", "free"}, env), 0, "",
       "KVIPC_LOCK=free\n"},
      {Join({"lock", "-e", "--exclusive", "--", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "-n", "-w", "1", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "free"}, Helper("exit_with", {"5"})), 5, "", ""},
      {{"lock", "free", "-c", "exit 7"}, 7, "", ""},
      {{"lock", "free", "--command", "echo through the shell"}, 0, "", "through the shell"},
      // A command that cannot be run: as a shell says it.
      {{"lock", "free", "no-such-command-of-kvtest"}, 127, "no-such-command-of-kvtest: ", ""},
      {{"lock", "free", "--", not_a_program}, 126, not_a_program + ": ", ""},
      // Help and version.
      {{"lock", "--help"}, 0, "", "Exit status:\n"},
      {{"lock", "-h"}, 0, "", "  -c, --command COMMAND-LINE"},
      {{"lock", "-V"}, 0, "", std::string("ipcctl ") + kvipc::kLayerVersion + "\n"},
      {{"lock", "--version"}, 0, "", std::string("ipcctl ") + kvipc::kLayerVersion + "\n"},
      {{"-V"}, 0, "", std::string("ipcctl ") + kvipc::kLayerVersion + "\n"},
      // Usage errors: one line, one status.
      {{"lock", "free"}, 2, "ipcctl: lock needs a COMMAND to run holding 'free'" + usage, ""},
      {{"lock"}, 2, "ipcctl: lock needs a NAME and a COMMAND" + usage, ""},
      {Join({"lock", "-q", "free"}, env), 2, "ipcctl: lock: unknown option -q" + usage, ""},
      {Join({"lock", "-nq", "free"}, env), 2, "ipcctl: lock: unknown option -q" + usage, ""},
      {Join({"lock", "--quiet", "free"}, env), 2, "ipcctl: lock: unknown option --quiet" + usage,
       ""},
      {Join({"lock", "-w", "soon", "free"}, env), 2,
       "ipcctl: lock: -w takes a number of seconds, not 'soon'" + usage, ""},
      {Join({"lock", "--on-lost=stop", "free"}, env), 2,
       "ipcctl: lock: --on-lost takes term or run, not 'stop'" + usage, ""},
      {{"lock", "--on-lost"}, 2, "ipcctl: lock: --on-lost needs a value" + usage, ""},
      {Join({"lock", "-E", "256", "free"}, env), 2,
       "ipcctl: lock: -E takes an exit status from 0 to 255, not '256'" + usage, ""},
      {{"lock", "-w"}, 2, "ipcctl: lock: -w needs a value" + usage, ""},
      {Join({"lock", "--nowait=1", "free"}, env), 2,
       "ipcctl: lock: --nowait takes no value" + usage, ""},
      {{"lock", "free", "-c"}, 2, "ipcctl: lock: -c takes exactly one command line" + usage, ""},
      {{"lock", "free", "-c", "true", "false"},
       2,
       "ipcctl: lock: -c takes exactly one command line" + usage,
       ""},
      {Join({"lock", std::string(256, 'n')}, env), 2, "a lock name is 1 to 255 bytes", ""},
      // Shared: granted beside nothing, refused beside a writer with -n or -w; of
      // -s and -x the later one counts.
      {Join({"lock", "-s", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "--shared", "-w", "1", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "-x", "-s", "free"}, env), 0, "", "KVIPC_LOCK=free\n"},
      {Join({"lock", "-ns", "busy"}, env), 1, "", ""},
      {Join({"lock", "-s", "-nE", "42", "busy"}, env), 42, "", ""},
      {Join({"lock", "-s", "-w0.1", "busy"}, env), 1, "", ""},
      {Join({"lock", "-s", "-n", "--verbose", "busy"}, env), 1, held_by, ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    auto run = ctl.Run(c.args);
    EXPECT_EQ(c.status, run->Wait());
    std::string err = kvtest::PlainLineEnds(run->Stderr());
    if (c.err.empty()) {
      EXPECT_EQ("", err);
    } else {
      EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    }
    if (c.status == 2) {
      EXPECT_EQ(1u, kvtest::SplitLines(err).size()) << "a usage error is one line: " << err;
    }
    EXPECT_NE(std::string::npos, kvtest::PlainLineEnds(run->Stdout()).find(c.out)) << run->Stdout();
  }
  // After all that, only the holder's lock is held.
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, holder->List(&locks));
  ASSERT_EQ(1u, locks.size());
  EXPECT_EQ("busy", locks[0].name);
}

// A lock whose last holder ended holding it reaches the shell: in the command's
// environment, a --verbose line, or the exit status asked for instead of the
// command.
TEST(IpcctlTest, AnAbandonedLockIsToldToTheCommandOrEndsTheRun) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  const auto print = Helper("print_abandoned");
  const std::string verbose = "ipcctl: lock 'gone' was abandoned: its last holder ended holding it";
  struct Case {
    bool abandon;  // a session takes the lock and goes without giving it back
    std::vector<std::string> args;
    int status;
    std::string err, out;
  } cases[] = {
      {true, Join({"lock", "gone"}, print), 0, "", "KVIPC_LOCK_ABANDONED=1\n"},
      {false, Join({"lock", "gone"}, print), 0, "", "KVIPC_LOCK_ABANDONED=(unset)\n"},
      {true, Join({"lock", "--verbose", "gone"}, print), 0, verbose + "\n",
       "KVIPC_LOCK_ABANDONED=1\n"},
      {true, Join({"lock", "--abandoned-exit-code", "9", "gone"}, print), 9, "", ""},
      {true, Join({"lock", "--abandoned-exit-code=0", "--verbose", "gone"}, print), 0,
       verbose + "; not running the command\n", ""},
      {false, Join({"lock", "--abandoned-exit-code", "9", "gone"}, print), 0, "",
       "KVIPC_LOCK_ABANDONED=(unset)\n"},
      {false, Join({"lock", "--abandoned-exit-code", "x", "gone"}, print), 2,
       "ipcctl: lock: --abandoned-exit-code takes an exit status from 0 to 255, not 'x'", ""},
  };
  for (const Case& c : cases) {
    std::string what = c.abandon ? "abandoned: " : "given back: ";
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    if (c.abandon) {
      auto gone = ctl.Session();
      ASSERT_EQ(KV_OK, gone->Acquire("gone", false));
    }  // closed holding it
    auto run = ctl.Run(c.args);
    EXPECT_EQ(c.status, run->Wait());
    EXPECT_EQ(c.out, kvtest::PlainLineEnds(run->Stdout()));
    const std::string err = kvtest::PlainLineEnds(run->Stderr());
    if (c.status == 2)
      EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    else
      EXPECT_EQ(c.err, err);
    // Every run gave the lock back: the next grant is not abandoned.
    auto next = ctl.Session();
    EXPECT_EQ(KV_OK, next->Acquire("gone", false));
    EXPECT_EQ(KV_OK, next->Release("gone"));
  }
}

#ifndef _WIN32
// -c runs the line with $SHELL, as flock does, and with /bin/sh without it.
TEST(IpcctlTest, LockCommandLineRunsInTheUsersShell) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  const std::string line = "echo \"shell=$0\"";
  struct Case {
    std::string shell;  // SHELL's value
    std::string out;
  } cases[] = {{"SHELL=/bin/bash", "shell=/bin/bash\n"},
               {"SHELL=", "shell=/bin/sh\n"},
               {"SHELL=" + kvtest::Exe("no-such-shell"), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    auto run = ctl.Run({"lock", "free", "-c", line}, {c.shell});
    int status = run->Wait();
    EXPECT_EQ(c.out, kvtest::PlainLineEnds(run->Stdout()));
    EXPECT_EQ(c.out.empty() ? 127 : 0, status) << run->Stderr();
  }
}
#endif

// The command is told its grant, as the daemon lists it; a later grant of the
// name has a larger token.
// Holds `args[1]` shared through its own connection to the socket args[0], says
// so, and holds it until killed.
KV_TEST_HELPER(hold_shared) {
  std::unique_ptr<kvipc::LockSession> session;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(args.at(0)), &session))) return 1;
  if (KV_FAILED(session->Acquire(args.at(1), false, kvipc::kNoDeadline, kvipc::LockMode::kShared)))
    return 2;
  printf("held\n");
  fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

// ipcctl lock -s against the real daemon: readers run together, a writer alone and
// after them, a reader that comes after a waiting writer waits behind it, and a
// shared holder's death is told to the next owner.
TEST(IpcctlTest, LockSharedRunsReadersTogetherAndAWriterAlone) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  auto observer = ctl.Session();
  const std::string go = ctl.dir.path() + "/go-";
  std::map<std::string, std::unique_ptr<Subprocess>> running;
  // Each step: who starts (a holder that runs until its file appears), whom to let
  // go, or an ipcctl run that must end at once with `status`; then how many wait,
  // and the listing's modes and states.
  struct Step {
    std::string who;                // starts `lock ARGS L -- hold_until_file go-WHO`
    std::vector<std::string> args;  // its options, or those of a run that ends at once
    int status;                     // -1: it holds or waits; else the run's status
    std::string let_go;             // a holder told to end (its status must be 0)
    size_t waiting;
    std::string listed;  // `locks -rn -o mode,state L`
  } steps[] = {
      {"r1", {"-s"}, -1, "", 0, "shared held\n"},
      {"r2", {"--shared", "-w", "5"}, -1, "", 0, "shared held\nshared held\n"},
      {"", {"-n"}, 1, "", 0, "shared held\nshared held\n"},
      {"", {"-w", "0.1"}, 1, "", 0, "shared held\nshared held\n"},
      {"w", {}, -1, "", 1, "shared held\nshared held\nexclusive waiting\n"},
      // Not granted past the writer, with -n or -w, however many readers hold it.
      {"", {"-s", "-n"}, 1, "", 1, "shared held\nshared held\nexclusive waiting\n"},
      {"", {"-s", "-nE", "9"}, 9, "", 1, "shared held\nshared held\nexclusive waiting\n"},
      {"", {"-s", "-w0.1"}, 1, "", 1, "shared held\nshared held\nexclusive waiting\n"},
      {"r3", {"-s"}, -1, "", 2, "shared held\nshared held\nexclusive waiting\nshared waiting\n"},
      {"", {}, -1, "r1", 2, "shared held\nexclusive waiting\nshared waiting\n"},
      {"", {}, -1, "r2", 1, "exclusive held\nshared waiting\n"},
      {"", {"-s", "-n"}, 1, "", 1, "exclusive held\nshared waiting\n"},
      {"", {}, -1, "w", 0, "shared held\n"},
      {"", {"-s", "-n"}, 0, "", 0, "shared held\n"},
      {"", {}, -1, "r3", 0, ""},
  };
  for (const Step& step : steps) {
    std::string what = step.who + " " + step.let_go;
    for (const auto& a : step.args) what += " " + a;
    SCOPED_TRACE(what);
    if (!step.let_go.empty()) {
      std::ofstream(go + step.let_go) << "go";
      EXPECT_EQ(0, running[step.let_go]->Wait()) << running[step.let_go]->Stderr();
    } else if (step.status >= 0) {
      auto run = ctl.Run(Join(Join(Join({"lock"}, step.args), {"L"}), Helper("print_lock_env")));
      EXPECT_EQ(step.status, run->Wait()) << run->Stderr();
      EXPECT_EQ(step.status == 0 ? "KVIPC_LOCK=L\n" : "", kvtest::PlainLineEnds(run->Stdout()));
    } else {
      running[step.who] = ctl.Run(Join(Join(Join({"lock"}, step.args), {"L"}),
                                       Helper("hold_until_file", {go + step.who, go + "ended"})));
      if (step.waiting == 0) {
        EXPECT_TRUE(running[step.who]->WaitForOutput("held\n"));
      }
    }
    EXPECT_TRUE(kvtest::WaitForWaiters(*observer, "L", step.waiting));
    // A holder let go may still be ending: the listing settles within the bound.
    std::string listed;
    EXPECT_TRUE(kvtest::WaitUntil([&] {
      auto locks = ctl.Run({"locks", "-rn", "-o", "mode,state", "L"});
      locks->Wait();
      listed = kvtest::PlainLineEnds(locks->Stdout());
      return listed == step.listed;
    })) << listed;
  }
  for (const std::string who : {"r1", "r2", "w"})
    EXPECT_NE(std::string::npos, running[who]->Stdout().find("held\n")) << who << " ran";

  // A reader killed while another reader holds: the next owner hears of it.
  Subprocess killed(Helper("hold_shared", {ctl.socket, "K"}));
  ASSERT_TRUE(killed.WaitForOutput("held\n"));
  auto reader = ctl.Session(), writer = ctl.Session();
  ASSERT_EQ(KV_OK, reader->Acquire("K", false, kvipc::kNoDeadline, kvipc::LockMode::kShared));
  auto granted =
      std::async(std::launch::async, [&] { return writer->Acquire("K", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "K", 1));
  killed.Kill(kvtest::kSigKill);
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    std::vector<kvipc::LockInfo> locks;
    return KV_SUCCEEDED(observer->List(&locks)) && locks.size() == 1 &&
           locks[0].more_holders.empty();
  }));
  ASSERT_EQ(KV_OK, reader->Release("K"));
  EXPECT_EQ(KV_LOCK_ABANDONED, granted.get()) << "a shared holder died holding it";
  EXPECT_EQ(KV_OK, writer->Release("K"));
}

// The command is told its grant, as the daemon lists it; a later grant of the
// name has a larger token.
TEST(IpcctlTest, LockGivesTheCommandItsGrant) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  // Starting from 0 also requires the first token to be above 0. The second round then compares
  // with the first round's token.
  uint64_t last = 0;
  for (int k = 0; k < 2; ++k) {
    // A file for each round: with a shared name the second command would find it already filled
    // and end before its lock could be listed.
    const std::string done = ctl.dir.path() + "/done" + std::to_string(k);
    auto lock = ctl.Run(Join({"lock", "fenced"}, Helper("print_grant_and_hold", {done})));
    // Once this text is there the command holds the lock and waits for done, so the listing below
    // is taken during the very grant that was printed.
    ASSERT_TRUE(lock->WaitForOutput("KVIPC_LOCK_GENERATION=")) << lock->Stderr();
    std::vector<kvipc::LockInfo> locks;
    ASSERT_EQ(KV_OK, ctl.Session()->List(&locks));
    ASSERT_EQ(1u, locks.size());
    std::ofstream(done) << "done";
    EXPECT_EQ(0, lock->Wait());
    // The whole output is compared, in the order the helper prints: token, then generation. Both
    // values come from the daemon's listing, so this checks that ipcctl hands its command the same
    // numbers.
    EXPECT_EQ("KVIPC_LOCK_TOKEN=" + std::to_string(locks[0].token) +
                  "\nKVIPC_LOCK_GENERATION=" + std::to_string(locks[0].generation) + "\n",
              kvtest::PlainLineEnds(lock->Stdout()));
    EXPECT_GT(locks[0].token, last);
    last = locks[0].token;
  }
}

// The daemon goes away while the command holds the lock. When a new one can be
// started, ipcctl's session starts it and reclaims the lock, and the command
// keeps it. When none can, the lock is lost: ipcctl says so at once, ends the
// command then with --on-lost=term, and exits with the lost status once the
// command has ended, whatever the command's own.
TEST(IpcctlTest, LockLostWhileTheCommandRunsIsToldAtOnce) {
  // restartable decides whether ipcctl's environment lets it start a new daemon, and term whether
  // --on-lost=term is given. Together they pick one of three outcomes below: the lock is kept, the
  // command is ended at the loss, or the command runs on and only the status tells.
  struct Case {
    const char* what;
    int daemon_signal;  // on Windows every signal ends the daemon outright
    bool restartable;
    bool term;
  } cases[] = {
      {"daemon killed, restarted: kept", 9, true, false},
      {"daemon stopped, restarted: kept", 15, true, false},
      {"daemon killed, none to follow", 9, false, false},
      {"daemon killed, none to follow, --on-lost=term", 9, false, true},
      {"daemon stopped, none to follow", 15, false, false},
      {"daemon stopped, none to follow, --on-lost=term", 15, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh daemon and folder for each case, as the case ends its daemon and fills done and
    // ended.
    Ctl ctl;
    ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
    const std::string done = ctl.dir.path() + "/done", ended = ctl.dir.path() + "/ended";
    std::vector<std::string> args = {"lock"};
    if (c.term) args.push_back("--on-lost=term");
    args.push_back("lost");
    auto lock = ctl.Run(Join(args, Helper("hold_until_file", {done, ended})),
                        c.restartable ? std::vector<std::string>{} : ctl.NoDaemonToStart());
    // "held" comes from the command, so the lock has been granted and the command is running
    // before the daemon is ended.
    ASSERT_TRUE(lock->WaitForOutput("held\n")) << lock->Stderr();
    ctl.daemon.Kill(c.daemon_signal);
    // Waits until the old daemon is gone, so that a daemon which answers below can only be a new
    // one.
    ctl.daemon.Wait();
    const std::string told = "ipcctl: lock 'lost': the lock was lost: ";
    if (c.restartable) {
      // The new daemon lists the lock as held, by ipcctl, while the command runs.
      ASSERT_TRUE(kvtest::WaitUntil([&] {
        // A new session for each try: until the new daemon listens, opening one fails and the try
        // simply counts as not yet. The holder's pid must be ipcctl's, which shows that the lock
        // was reclaimed and not merely that a daemon is up.
        std::unique_ptr<kvipc::LockSession> s;
        std::vector<kvipc::LockInfo> locks;
        return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(ctl.socket), &s)) &&
               KV_SUCCEEDED(s->List(&locks)) && locks.size() == 1 && locks[0].held &&
               locks[0].holder.process_id == uint32_t(lock->pid());
      })) << lock->Stderr();
      // Still empty, so the command has run on through the change of daemons. Only now is it told
      // to end.
      EXPECT_EQ("", kvtest::ReadFile(ended));
      std::ofstream(done) << "done";
      EXPECT_EQ(0, lock->Wait()) << lock->Stderr();
      // A lock that was reclaimed is no loss, so ipcctl must not have said anything about one.
      EXPECT_EQ("", kvtest::PlainLineEnds(lock->Stderr()));
      auto after = ctl.Session();
      // Asked without waiting: KV_OK means that the lock is free at once and was given back, since
      // one whose holder vanished would come as KV_LOCK_ABANDONED.
      EXPECT_EQ(KV_OK, after->Acquire("lost", false)) << "given back at the end";
      EXPECT_EQ(KV_OK, after->Release("lost"));
      continue;
    }
    if (c.term) {
      // done is never written in this case, so the command cannot have finished by being told to.
      // The status is ipcctl's own for a lost lock.
      EXPECT_EQ(75, lock->Wait()) << lock->Stderr();
      EXPECT_EQ("", kvtest::ReadFile(ended)) << "the command was ended at the loss";
      EXPECT_NE(std::string::npos, lock->Stderr().find(told)) << lock->Stderr();
      continue;
    }
    // done is still unwritten here, so the message must come while the command runs and not when
    // ipcctl sums up at the end.
    ASSERT_TRUE(kvtest::WaitUntil([&] { return lock->Stderr().find(told) != std::string::npos; }))
        << "told while the command still runs: " << lock->Stderr();
    EXPECT_EQ("", kvtest::ReadFile(ended));
    std::ofstream(done) << "done";
    // hold_until_file returns 0 once it has been told to end, yet ipcctl must report the loss: a
    // caller that looked only at the command's status would take the work as done under the lock.
    EXPECT_EQ(75, lock->Wait()) << "not the command's 0";
    EXPECT_EQ("ended", kvtest::ReadFile(ended));
    // The loss is told once: not again when the command ends.
    EXPECT_EQ(1u, kvtest::SplitLines(kvtest::PlainLineEnds(lock->Stderr())).size())
        << lock->Stderr();
  }
}

// No daemon to be had: its own status, apart from a conflict's and a usage error's.
TEST(IpcctlTest, LockWithoutADaemonSaysSoWithItsOwnStatus) {
  // No Ctl here, as it would start a daemon. The socket path lies in an empty folder and the
  // daemon's path leads to nothing, so ipcctl can neither connect nor start one.
  kvtest::TempDir dir;
  const auto env = Helper("print_lock_env");
  std::vector<std::string> argv = Join({kvtest::Exe("ipcctl"), "lock", "-n", "x"}, env);
  Subprocess::Options o;
  o.env = {std::string(kvipc::kSocketEnv) + "=" + dir.path() + "/ipc.sock",
           std::string(kvipc::kDaemonEnv) + "=" + dir.path() + "/no-such-daemon"};
  Subprocess run(argv, o);
  // Not 1, which -n gives for a busy lock, and not 2 for a usage error: a script can tell "someone
  // else has it" from "nobody could be asked".
  EXPECT_EQ(69, run.Wait());
  EXPECT_NE(std::string::npos, run.Stderr().find("no-such-daemon")) << run.Stderr();
  EXPECT_EQ("", run.Stdout()) << "the command did not run";
}

// A daemon that goes away while ipcctl waits in line: ipcctl stands in line again
// at the daemon that takes over and runs the command once granted (here after
// the grace, which the holder, idle, lets pass); with no daemon to be had, the
// no-daemon status, not the conflict status, and the command never runs.
TEST(IpcctlTest, LockWaitingWhenTheDaemonGoesQueuesAgainOrSaysSo) {
  const struct {
    // When false, ipcctl gets a daemon path that does not exist, so nothing can take over once the
    // first daemon is killed.
    bool daemon_to_be_had;
    int status;
    const char* out;
  } cases[] = {{true, 0, "KVIPC_LOCK=w\n"}, {false, 69, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.daemon_to_be_had ? "a daemon takes over" : "no daemon to be had");
    Ctl ctl;
    ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
    auto holder = ctl.Session();
    // Held by the test so that ipcctl has to stand in line. The session makes no further call
    // after the daemon is killed and so does not ask for its lock again.
    ASSERT_EQ(KV_OK, holder->Acquire("w", false));
    std::vector<std::string> env;
    if (!c.daemon_to_be_had)
      env.push_back(std::string(kvipc::kDaemonEnv) + "=" + ctl.dir.path() + "/no-such-daemon");
    // The 60 seconds must outlast the new daemon's grace. If the wait ran out first, the first
    // case would end with the conflict status instead of 0.
    auto waiter = ctl.Run(Join({"lock", "-w", "60", "w"}, Helper("print_lock_env")), env);
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      // The daemon may be killed only once it counts the waiter. Killed earlier, it could be gone
      // before ipcctl had asked for the lock, and the test would cover a failed start and not a
      // broken wait.
      size_t n = 0;
      return KV_SUCCEEDED(holder->CountWaiters("w", &n)) && n == 1;
    }));
    ctl.daemon.Kill(9);
    ctl.daemon.Wait();
    EXPECT_EQ(c.status, waiter->Wait()) << waiter->Stderr();
    // The whole of stdout is compared, so in the second case the empty text proves that the
    // command did not run.
    EXPECT_EQ(c.out, waiter->Stdout());
  }
}

// The lock stays with the command, which inherited the connection that owns it,
// and with whatever the command left running: killing ipcctl outright, or the
// command's own end, frees it only once the last of them has ended. With -o it
// goes with ipcctl.
TEST(IpcctlTest, LockLastsAsLongAsTheCommandUnlessClosed) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  // The four cases cross two questions: whether ipcctl is killed or ends by itself, and whether
  // the command side keeps the lock's connection. Only the second decides kept: -o and its long
  // form --close make it false in both pairs.
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* command;  // the helper ipcctl runs
    bool kill_ipcctl;     // or wait for its end
    bool kept;            // whether the lock outlives ipcctl
  } cases[] = {
      {"killed", {}, "hold_until_file", true, true},
      {"killed with -o", {"-o"}, "hold_until_file", true, false},
      {"a process left running", {}, "leave_running", false, true},
      {"a process left running with -o", {"--close"}, "leave_running", false, false},
  };
  // Numbers the files of a case. With shared names, the done file of one case would release the
  // next case's command as soon as it started.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string done = ctl.dir.path() + "/done" + std::to_string(n);
    // The increment stands in the second name, so both files of a case carry the same number:
    // done0 with ended0, then done1 with ended1.
    const std::string ended = ctl.dir.path() + "/ended" + std::to_string(n++);
    auto lock =
        ctl.Run(Join(Join(Join({"lock"}, c.options), {"kept"}), Helper(c.command, {done, ended})));
    // In the leave_running cases this line comes from the process left behind, so that process is
    // known to be running before ipcctl's end is looked at.
    ASSERT_TRUE(lock->WaitForOutput("held\n")) << lock->Stderr();
    if (c.kill_ipcctl) {
      // Signal 9 cannot be caught on POSIX, so ipcctl has no chance to give the lock back. What
      // becomes of it depends only on who still has the connection open.
      lock->Kill(9);
      EXPECT_NE(0, lock->Wait());
    } else {
      // leave_running returns 0 at once, and ipcctl must follow it without waiting for the process
      // it left behind.
      EXPECT_EQ(0, lock->Wait()) << "ipcctl ends with its command" << lock->Stderr();
    }
    // ipcctl's end is already at the daemon when this session's request arrives
    // behind its hello, so the answer tells whether that end freed the lock.
    auto waiter = ctl.Session();
    if (!c.kept) {
      // Both answers grant the lock. KV_LOCK_ABANDONED says that the holder before went without
      // giving it back, as a killed ipcctl does. Since it is held either way, the Release below is
      // needed before the next case asks for "kept".
      kvStatus s = waiter->Acquire("kept", false);
      EXPECT_TRUE(s == KV_OK || s == KV_LOCK_ABANDONED) << std::hex << s;
      EXPECT_EQ(KV_OK, waiter->Release("kept"));
      std::ofstream(done) << "done";  // what holds on runs on without the lock
      // Waits for the process left running to finish, so that it does not reach into the next case
      // or outlive the test's folder.
      EXPECT_TRUE(kvtest::WaitUntil([&] { return !kvtest::ReadFile(ended).empty(); }));
      continue;
    }
    // Asked without waiting, while done is still unwritten: the process that inherited the
    // connection must still be there, and with it the lock.
    EXPECT_EQ(LOCK_ERROR_BUSY, waiter->Acquire("kept", false)) << "freed while still held";
    // The blocking request needs a thread of its own, because this one has to write done to let
    // the holder end. The grant belongs to the session and not to the thread: it is released
    // further down from this one.
    auto granted = std::async(std::launch::async, [&] {
      kvStatus s = waiter->Acquire("kept", true, kvipc::DeadlineIn(kvtest::kWaitBound));
      // ended is read right after the grant, in the same thread. Had the lock been freed while the
      // holder still ran, the text would be empty here; read later, it could have been filled in
      // the meantime.
      return std::make_pair(s, kvtest::ReadFile(ended));
    });
    std::ofstream(done) << "done";
    auto [status, seen] = granted.get();
    // Nobody released the lock: it fell free when the last copy of the connection closed, and the
    // next owner is told so.
    EXPECT_EQ(KV_LOCK_ABANDONED, status) << "its last holder left without giving it back";
    EXPECT_EQ("ended", seen) << "granted only once the last holder had ended";
    EXPECT_EQ(KV_OK, waiter->Release("kept"));
  }
}

TEST(IpcctlTest, LocksListsHoldersAndWaitersSafelyAligned) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  auto holder = ctl.Session(), waiter = ctl.Session();
  for (const char* name : {"plain", "tab\there", "new\nline", "\xc3\xbcn\xc3\xaf", "bad\xff"})
    ASSERT_EQ(KV_OK, holder->Acquire(name, false)) << name;
  auto waiting = std::async(std::launch::async,
                            [&] { return waiter->Acquire("plain", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    std::vector<kvipc::LockInfo> locks;
    return KV_SUCCEEDED(holder->List(&locks)) && !locks.empty() &&
           locks.back().name == "\xc3\xbcn\xc3\xaf" && locks[2].name == "plain" &&
           locks[2].waiters.size() == 1;
  }));

  auto table = ctl.Run({"locks"});
  ASSERT_EQ(0, table->Wait()) << table->Stderr();
  std::vector<std::string> rows = kvtest::SplitLines(kvtest::PlainLineEnds(table->Stdout()));
  ASSERT_EQ(7u, rows.size()) << table->Stdout();  // heading, five holders, one waiter
  const std::string pid = std::to_string(kvipc::CurrentProcessId());
  std::vector<std::string> expected_names = {"NAME",    "bad\\xff",   "new\\nline",       "plain",
                                             "  plain", "tab\\there", "\xc3\xbcn\xc3\xaf"};
  size_t state_column = std::string::npos;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]);
    EXPECT_EQ(0u, rows[i].rfind(expected_names[i] + " ", 0));
    // Every row's second column starts at the same display column.
    size_t at = rows[i].find(i == 0 ? "STATE" : i == 4 ? "waiting" : "held");
    ASSERT_NE(std::string::npos, at);
    size_t column = kvipc::DisplayWidth(rows[i].substr(0, at));
    if (i == 0) state_column = column;
    EXPECT_EQ(state_column, column);
    if (i > 0) {
      EXPECT_NE(std::string::npos, rows[i].find(" " + pid + " "));
    }
  }

  auto some = ctl.Run({"locks", "-o", "NAME,STATE", "--noheadings", "plain"});
  ASSERT_EQ(0, some->Wait());
  EXPECT_EQ("plain    held\n  plain  waiting\n", kvtest::PlainLineEnds(some->Stdout()));

  auto json = ctl.Run({"locks", "--json", "tab\there", "plain"});
  ASSERT_EQ(0, json->Wait());
  std::string j = json->Stdout();
  EXPECT_EQ(0u, j.find("{\"locks\": [{\"name\": \"plain\", \"state\": \"held\", \"mode\": "
                       "\"exclusive\", \"command\": \""))
      << j;
  EXPECT_NE(std::string::npos, j.find("\"state\": \"waiting\"")) << j;
  EXPECT_NE(std::string::npos, j.find("\"pid\": " + pid + ", ")) << j;
  EXPECT_NE(std::string::npos, j.find("{\"name\": \"tab\\u0009here\"")) << j;
  EXPECT_NE(std::string::npos, j.find("\"blocker\": " + pid + "}")) << j;
  EXPECT_NE(std::string::npos, j.find("\"blocker\": null}")) << j;

  auto bad = ctl.Run({"locks", "-o", "NAME,COLOUR"});
  EXPECT_EQ(2, bad->Wait());
  ASSERT_EQ(KV_OK, holder->Release("plain"));
  EXPECT_EQ(KV_OK, waiting.get());
}

TEST(IpcctlTest, StatusVersionsAndHelp) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  auto holder = ctl.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("counted", false));
  auto status = ctl.Run({"status"});
  ASSERT_EQ(0, status->Wait()) << status->Stderr();
  std::string s = status->Stdout();
  EXPECT_NE(std::string::npos, s.find(std::string("version ") + kvipc::kLayerVersion)) << s;
  // The counts are exact because this daemon has one client holding one lock and nobody waiting.
  EXPECT_NE(std::string::npos, s.find("locks:   1 held, 0 waits")) << s;
  EXPECT_NE(std::string::npos, s.find("log:     none")) << s;
  for (const char* program : {"ipcctl", "ipc-daemon"}) {
    Subprocess version({kvtest::Exe(program), "--version"});
    EXPECT_EQ(0, version.Wait());
    // The whole output is compared, so --version prints one line and nothing else, in the same
    // form for both programs.
    EXPECT_EQ(std::string(program) + " " + kvipc::kLayerVersion + "\n",
              kvtest::PlainLineEnds(version.Stdout()));
    Subprocess help({kvtest::Exe(program), "--help"});
    EXPECT_EQ(0, help.Wait());
    for (const char* option : {"--version", "--help"})
      EXPECT_NE(std::string::npos, help.Stdout().find(option)) << program << " " << option;
  }
  Subprocess daemon_help({kvtest::Exe("ipc-daemon"), "--help"});
  daemon_help.Wait();
  // The two spaces in front tie the match to an entry in the list of options, so a mere mention of
  // the option within a sentence does not count.
  for (const char* option : {"--trace-locks", "--auto", "--max-frame", "--idle-exit"})
    EXPECT_NE(std::string::npos, daemon_help.Stdout().find(std::string("  ") + option)) << option;
}

TEST(IpcctlTest, MonitorShowsOperationsAsTheyHappen) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  // One monitor limited to two names and one that takes everything, over the same operations: what
  // the first leaves out must be seen in the second.
  auto monitor = ctl.Run({"monitor", "watched", "sync"});
  auto json = ctl.Run({"monitor", "--json"});
  auto session = ctl.Session();
  // The JSON monitor writes its header once subscribed; the other shows the
  // operations on "sync" once it is.
  ASSERT_TRUE(json->WaitForOutput("\"format\": \"kvipc-lock-trace\"")) << json->Stderr();
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    // A monitor shows nothing from before it subscribed, so a single pair could be missed for
    // good. The pair is repeated until one shows up, which means that the number of "sync" lines
    // is not known.
    return KV_SUCCEEDED(session->Acquire("sync", false)) &&
           KV_SUCCEEDED(session->Release("sync")) &&
           monitor->Stdout().find(" sync ") != std::string::npos;
  })) << monitor->Stderr();
  // Comes before "watched" on purpose. By the time the release of "watched" is shown, a line for
  // "ignored" would have been shown too, so its absence below is not just a matter of waiting too
  // briefly.
  ASSERT_EQ(KV_OK, session->Acquire("ignored", false));
  ASSERT_EQ(KV_OK, session->Acquire("watched", false));
  ASSERT_EQ(KV_OK, session->Release("watched"));
  const std::string pid = std::to_string(kvipc::CurrentProcessId());
  // "held" with a duration stands in the release line, the last one of this run, so the grant
  // before it has been printed as well.
  EXPECT_TRUE(monitor->WaitForOutput(" watched pid " + pid + " thread " +
                                     std::to_string(kvipc::CurrentThreadId()) + " held "))
      << monitor->Stdout();
  std::vector<std::string> lines;
  for (const std::string& l : kvtest::SplitLines(kvtest::PlainLineEnds(monitor->Stdout())))
    if (l.find(" sync ") == std::string::npos) lines.push_back(l);
  // Without the "sync" lines, which may be any number, the grant and the release of "watched"
  // remain. A third line would mean that the filter let "ignored" through.
  ASSERT_EQ(2u, lines.size()) << monitor->Stdout();
  EXPECT_NE(std::string::npos, lines[0].find("grant           watched pid " + pid)) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find("release         watched pid " + pid)) << lines[1];
  EXPECT_TRUE(json->WaitForOutput("\"kind\": \"release\", \"name\": \"watched\""))
      << json->Stdout();
  // No wait is needed: this operation came before the release already seen in the same output.
  EXPECT_NE(std::string::npos, json->Stdout().find("\"name\": \"ignored\""));
}

TEST(IpcctlTest, RecordKeepsAConsistentHistoryOfARealRun) {
  // Tarnwick with two children under `ipcctl record`, against a daemon of its own.
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock", trace_file = dir.path() + "/trace.jsonl",
              svg = dir.path() + "/run.svg";
  Subprocess::Options o;
  o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
  o.cwd = kvtest::BinDir();
  Subprocess record(
      {kvtest::Exe("ipcctl"), "record", "-o", trace_file, "--svg", svg, "--", "./Tarnwick", "-2"},
      o);
  EXPECT_EQ(0, record.Wait(std::chrono::seconds(120))) << record.Stderr();
  std::string out = kvtest::PlainLineEnds(record.Stdout());
  EXPECT_NE(std::string::npos, out.find("exiting TestThread")) << "the command's own lines";
  EXPECT_NE(std::string::npos, out.find("run: ")) << out;
  EXPECT_NE(std::string::npos, out.find("one owner at a time, FIFO kept")) << out;
  EXPECT_NE(std::string::npos, out.find("shows: the locks of the command (pid ")) << out;
  kvipc::LockTrace trace;
  std::string why;
  ASSERT_EQ(KV_OK, kvipc::ReadLockTrace(trace_file, &trace, &why)) << why;
  EXPECT_NE(0u, trace.daemon_pid);
  // Every grant follows that client's wait or finds the lock free, every release
  // follows its grant, one owner at a time; 2 grants per name in all.
  std::map<std::string, uint32_t> owner;
  std::set<std::pair<uint32_t, std::string>> waiting;
  std::map<std::string, int> grants;
  for (const kvipc::LockEvent& e : trace.events) {
    auto who = std::make_pair(e.client_id, e.name);
    switch (e.kind) {
      case kvipc::LockEventKind::kWait:
        EXPECT_NE(0u, owner[e.name]) << e.name << ": a wait for a free lock";
        waiting.insert(who);
        break;
      case kvipc::LockEventKind::kGrant:
        EXPECT_EQ(0u, owner[e.name]) << e.name << ": granted while held";
        owner[e.name] = e.client_id;
        waiting.erase(who);
        ++grants[e.name];
        break;
      case kvipc::LockEventKind::kRelease:
        EXPECT_EQ(e.client_id, owner[e.name]) << e.name << ": released by a non-owner";
        owner[e.name] = 0;
        break;
      default:
        ADD_FAILURE() << "unexpected " << kvipc::LockEventName(e.kind) << " of " << e.name;
    }
  }
  EXPECT_TRUE(waiting.empty()) << "every wait ended in a grant";
  EXPECT_EQ(5u, grants.size());
  for (const auto& [name, n] : grants) EXPECT_EQ(2, n) << name;
  kvipc::LockReport report = kvipc::MakeLockReport(trace);
  report.shows = kvipc::LockTraceScope(trace);
  EXPECT_NE(0u, trace.command_pid);
  EXPECT_EQ(10u, report.grants);
  EXPECT_TRUE(report.one_owner && report.fifo);
  // The timeline: a labelled row per worker, each with its one hold and its tooltip.
  const std::string picture = kvtest::ReadFile(svg);
  EXPECT_EQ(0u, picture.find("<?xml")) << "the timeline was drawn";
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = picture.find(what); at != std::string::npos; at = picture.find(what, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(10u, count("<text class=\"label\""));
  EXPECT_EQ(10u, count("<rect class=\"hold\""));
  EXPECT_EQ(count("<rect class=\"hold\"") + count("<rect class=\"wait\""), count("\"><title>pid "))
      << "one tooltip per bar";
  // Read back later, the same report.
  Subprocess again({kvtest::Exe("ipcctl"), "report", trace_file, "--json"});
  EXPECT_EQ(0, again.Wait());
  EXPECT_EQ(kvipc::LockReportJson(report) + "\n", kvtest::PlainLineEnds(again.Stdout()));
  Subprocess stop({kvtest::Exe("ipcctl"), "stop"}, {o.env, "", false});
  stop.Wait();
}

#ifndef _WIN32
// record -- COMMAND keeps the locks of the command and its descendants, also
// through a shell that takes none: not a lock taken meanwhile by another client,
// which --all keeps too.
TEST(IpcctlTest, RecordFollowsTheCommandAndItsDescendants) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "--all" : "the command's");
    const std::string go = ctl.dir.path() + "/go" + (all ? "-all" : ""),
                      trace_file = ctl.dir.path() + "/t.jsonl";
    std::string line = kvtest::Exe("ipcctl") + " lock followed --";
    for (const std::string& a : Helper("hold_until_file", {go, go + ".ended"})) line += " " + a;
    std::vector<std::string> args = {"record", "-o", trace_file};
    if (all) args.push_back("--all");
    // `; true` keeps sh from making itself ipcctl: ipcctl is its child.
    for (const char* a : {"--", "sh", "-c"}) args.push_back(a);
    args.push_back(line + "; true");
    auto record = ctl.Run(args);
    ASSERT_TRUE(record->WaitForOutput("held\n")) << record->Stderr();
    auto other = ctl.Session();
    ASSERT_EQ(KV_OK, other->Acquire("foreign", false));
    ASSERT_EQ(KV_OK, other->Release("foreign"));
    std::ofstream(go) << "go";
    EXPECT_EQ(0, record->Wait()) << record->Stderr();
    const std::string out = kvtest::PlainLineEnds(record->Stdout());
    EXPECT_NE(std::string::npos, out.find(all ? "shows: the locks of every client of the daemon\n"
                                              : "shows: the locks of the command (pid "))
        << out;
    kvipc::LockTrace trace;
    std::string why;
    ASSERT_EQ(KV_OK, kvipc::ReadLockTrace(trace_file, &trace, &why)) << why;
    EXPECT_EQ(all, trace.command_pid == 0);
    std::map<std::string, int> grants;
    for (const kvipc::LockEvent& e : trace.events) {
      EXPECT_NE(kvipc::LockEventKind::kConnect, e.kind) << "a client is no lock operation";
      if (e.kind == kvipc::LockEventKind::kGrant) ++grants[e.name];
    }
    EXPECT_EQ(1, grants["followed"]);
    EXPECT_EQ(all ? 1 : 0, grants["foreign"]);
    EXPECT_NE(std::string::npos, out.find("followed")) << out;
    EXPECT_EQ(all, out.find("foreign") != std::string::npos) << out;
  }
}
#endif

TEST(IpcctlTest, AutoStartedDaemonLogIsTimestampedAndRotated) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // Started as clients start it, with a small log limit and a line per lock call.
  Subprocess start({kvtest::Exe("ipc-daemon"), "--auto", "--socket", socket, "--no-module-dir",
                    "--trace-locks", "--log-limit", "4096", "--idle-exit", "1"});
  // The process started here ends at once with 0 while the daemon runs on by itself. That is no
  // sign that it listens yet, so the session is tried until it opens.
  EXPECT_EQ(0, start.Wait());
  std::unique_ptr<kvipc::LockSession> s;
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] { return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s)); }));
  // The log's path is not passed anywhere: it follows from the socket's, and the daemon and this
  // test must derive it in the same way.
  const std::string log = kvipc::ResolveEndpoint(socket).log_file;
  // Each pair logs two lines of about 90 bytes: past the limit.
  for (int i = 0; i < 60; ++i) {
    // 60 pairs of two lines at about 90 bytes make some 10800 bytes, well over the limit of 4096.
    ASSERT_EQ(KV_OK, s->Acquire("rotating", false));
    ASSERT_EQ(KV_OK, s->Release("rotating"));
  }
  // The daemon looks at the log's size at the end of a turn, once a second at
  // most: keep it turning until it has moved the log aside.
  // Rotation is done when the old log is at .1 and the new one has begun, the
  // second made after the first: wait for both.
  struct stat st, fresh;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    // The List call is there for the request it sends, which gives the daemon another turn in
    // which to look at the log's size. The old log is looked for first, so the new one is asked
    // about only after the move.
    std::vector<kvipc::LockInfo> locks;
    return KV_SUCCEEDED(s->List(&locks)) && stat((log + ".1").c_str(), &st) == 0 &&
           stat(log.c_str(), &fresh) == 0;
  })) << "the log was never moved to .1 with a new log begun: "
      << kvtest::ReadFile(log).size() << " bytes in " << log;
  EXPECT_GT(size_t(st.st_size), 4096u) << "moved once past the limit";
  // UTC with milliseconds, then the program's name. Matched against whole lines, so a line cut in
  // two by the move would fail as well.
  const std::regex stamped(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z ipc-daemon: .*)");
  for (const std::string& line :
       kvtest::SplitLines(kvtest::PlainLineEnds(kvtest::ReadFile(log + ".1"))))
    EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  size_t old_logs = 0;
  for (const std::string& name : kvtest::ListDir(dir.path()))
    old_logs += name.find(".log.") != std::string::npos;
  EXPECT_EQ(1u, old_logs) << "one old log is kept";
  // Closes the only session, so that the daemon, started with --idle-exit 1, finds itself without
  // clients and ends. Nothing else stops it here.
  s.reset();
}

// Binary, so that "\n" is not turned into two characters on Windows and the trace reads the same
// everywhere. The stream is closed on return, so a process started next sees the whole text.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string HostileTrace(const std::string& name) {
  return std::string(KV_TEST_DATA_DIR) + "/hostile_traces/" + name + ".jsonl";
}

TEST(IpcctlTest, ReportTakesATraceAsOutsideInput) {
  kvtest::TempDir dir;
  const std::string good = dir.path() + "/good.jsonl", empty = dir.path() + "/empty.jsonl",
                    missing = dir.path() + "/missing.jsonl",
                    unwritable = dir.path() + "/no/such/folder/t.svg";
  // One lock held from 1000 to 4600 ns: 3600 ns, or 0.000003600 s. With a single hold both
  // percentiles have that value, which the cases below look for in the JSON.
  WriteFile(good,
            kvipc::LockTraceHeaderJson({}) + "\n" +
                kvipc::LockEventJson({1000, kvipc::LockEventKind::kGrant, "L", 1, 2, 3, 0}) + "\n" +
                kvipc::LockEventJson({4600, kvipc::LockEventKind::kRelease, "L", 1, 2, 3, 0}) +
                "\n");
  WriteFile(empty, "");
  struct stat st;
  // On Linux /dev/full opens like any file but fails each write for lack of space, so the error
  // appears only when the data is written or flushed. Where it does not exist, the path in a
  // missing folder stands in and fails on opening.
  const bool dev_full = stat("/dev/full", &st) == 0;
  // stdin_file feeds the cases that read "-". They must say "standard input" where the others name
  // the file, and otherwise behave alike.
  struct Case {
    std::vector<std::string> args;
    std::string stdin_file;
    int status;
    std::string err, out;  // parts of stderr and stdout
  } cases[] = {
      {{"report", good}, "", 0, "", "run: 0.00 s, 1 grants on 1 locks"},
      {{"report", "-"}, good, 0, "", "run: 0.00 s, 1 grants on 1 locks"},
      {{"report", "-", "--json"}, good, 0, "", "\"hold_p50_s\": 0.000003600"},
      {{"report", good, "--json"}, "", 0, "", "\"hold_p99_s\": 0.000003600"},
      {{"report", HostileTrace("cut_last_line")},
       "",
       0,
       "ipcctl: warning: " + HostileTrace("cut_last_line") + ": line 3 was cut off",
       "1 grants"},
      {{"report", "-"},
       HostileTrace("cut_last_line"),
       0,
       "ipcctl: warning: standard input: line 3 was cut off",
       "1 grants"},
      {{"report", HostileTrace("t_ns_max_u64")},
       "",
       1,
       HostileTrace("t_ns_max_u64") + ": line 2: \"t_ns\" is not a count",
       ""},
      {{"report", "-"},
       HostileTrace("client_past_32_bits"),
       1,
       "ipcctl: standard input: line 2: \"client\" is not a count",
       ""},
      {{"report", HostileTrace("bad_hex_escape")}, "", 1, "line 2: a \\u escape", ""},
      {{"report", missing}, "", 1, "ipcctl: cannot read " + missing + ": No such file", ""},
      {{"report", dir.path()}, "", 1, "ipcctl: cannot read " + dir.path() + ": it is a folder", ""},
      {{"report", empty}, "", 1, "the trace is empty", ""},
      {{"report", good, "--svg", unwritable},
       "",
       74,
       "ipcctl: cannot write " + unwritable,
       "run: "},
      {{"report", good, "--svg", dev_full ? "/dev/full" : unwritable}, "", 74, "cannot write", ""},
      {{"report", dev_full ? "/dev/zero" : good},
       "",
       dev_full ? 1 : 0,
       dev_full ? "line 1: not a lock trace" : "",
       ""},
      {{"report"}, "", 2, "report needs a trace FILE", ""},
      {{"report", good, good}, "", 2, "report: unexpected", ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what + "< " + c.stdin_file);
    Subprocess::Options o;
    o.stdin_file = c.stdin_file;
    // Run without a socket setting, as report works on a file and needs no daemon.
    Subprocess run(Join({kvtest::Exe("ipcctl")}, c.args), o);
    EXPECT_EQ(c.status, run.Wait());
    std::string err = kvtest::PlainLineEnds(run.Stderr());
    // An empty err is found in any text, so a case without one does not check that stderr is
    // silent.
    EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    EXPECT_NE(std::string::npos, kvtest::PlainLineEnds(run.Stdout()).find(c.out)) << run.Stdout();
  }
}

TEST(IpcctlTest, RecordSaysWhatWentWrong) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  // The trace path can be written, while the other lies in folders that do not exist. A case
  // therefore fails on the one output it is about.
  const std::string trace = ctl.dir.path() + "/t.jsonl",
                    unwritable = ctl.dir.path() + "/no/such/folder/t.svg";
  struct stat st;
  // The drawing goes to /dev/full where there is one, to cover a write that fails after the file
  // was opened, and otherwise to a path that cannot be opened.
  const std::string full = stat("/dev/full", &st) == 0 ? "/dev/full" : unwritable;
  // The status is the command's own when all went well (3), 127 when it could not be started, and
  // 74 when an output could not be written, even though the command itself ended with 0.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err, out;
  } cases[] = {
      {Join({"record", "-o", trace, "--"}, Helper("exit_with", {"3"})), 3, "",
       "no lock operations were recorded: the command (status 3) took no lock"},
      {{"record", "-o", trace, "--", ctl.dir.path() + "/no-such-program"},
       127,
       "",
       "the command could not be run: nothing was recorded"},
      {Join({"record", "-o", trace, "--svg", full, "--"}, Helper("exit_with", {"0"})), 74,
       "ipcctl: cannot write " + full, "no grants"},
      {Join({"record", "-o", unwritable, "--"}, Helper("exit_with", {"0"})), 74,
       "ipcctl: cannot write " + unwritable, "no grants"},
      {{"record", "-o", trace}, 2, "record needs -- COMMAND", ""},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    auto run = ctl.Run(c.args);
    EXPECT_EQ(c.status, run->Wait());
    std::string err = kvtest::PlainLineEnds(run->Stderr());
    EXPECT_NE(std::string::npos, err.find(c.err)) << err;
    std::string out = kvtest::PlainLineEnds(run->Stdout());
    EXPECT_NE(std::string::npos, out.find(c.out)) << out;
    // With no grants there is nothing to judge, and a verdict that the order was kept would read
    // like a passed check.
    EXPECT_EQ(std::string::npos, out.find("FIFO kept")) << "nothing was checked: " << out;
  }
}

TEST(IpcctlTest, MonitorWaitsForADaemonAndEndsWithItsStop) {
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  Subprocess::Options o;
  o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
  Subprocess without({kvtest::Exe("ipcctl"), "monitor"}, o);
  EXPECT_EQ(1, without.Wait()) << "without --wait, no daemon is a failure";
  // Started before any daemon runs, it starts one; a client that takes a lock as
  // soon as the daemon serves, before the monitor may have subscribed, is seen
  // all the same.
  Subprocess json({kvtest::Exe("ipcctl"), "monitor", "--wait", "--json"}, o);
  std::unique_ptr<kvipc::LockSession> early;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &early));
  }));
  ASSERT_EQ(KV_OK, early->Acquire("first", false));
  ASSERT_EQ(KV_OK, early->Release("first"));
  early.reset();
  // The JSON monitor writes its header once subscribed.
  ASSERT_TRUE(json.WaitForOutput("\"format\": \"kvipc-lock-trace\"")) << json.Stderr();
  ASSERT_TRUE(json.WaitForOutput("\"kind\": \"release\", \"name\": \"first\"")) << json.Stdout();
  // A second monitor --wait finds the daemon running.
  Subprocess text({kvtest::Exe("ipcctl"), "monitor", "--wait", "seen", "sync"}, o);
  {
    std::unique_ptr<kvipc::LockSession> s;
    ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s));
    // The other monitor shows the operations on "sync" once it has subscribed.
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      return KV_SUCCEEDED(s->Acquire("sync", false)) && KV_SUCCEEDED(s->Release("sync")) &&
             text.Stdout().find(" sync ") != std::string::npos;
    })) << text.Stderr();
    ASSERT_EQ(KV_OK, s->Acquire("seen", false));
    ASSERT_EQ(KV_OK, s->Release("seen"));
  }
  ASSERT_TRUE(text.WaitForOutput(" held ")) << text.Stdout();
  ASSERT_TRUE(json.WaitForOutput("\"kind\": \"release\"")) << json.Stdout();
  Subprocess stop({kvtest::Exe("ipcctl"), "stop"}, o);
  EXPECT_EQ(0, stop.Wait()) << stop.Stderr();
  EXPECT_EQ(0, text.Wait()) << "a clean stop ends a monitor well: " << text.Stderr();
  EXPECT_EQ(0, json.Wait()) << json.Stderr();
  // Wall-clock time with milliseconds, then seconds since the first event.
  const std::regex line(
      R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z +\d+\.\d{6} (grant|release) +seen pid \d+ .*)");
  std::vector<std::string> lines;
  for (const std::string& l : kvtest::SplitLines(kvtest::PlainLineEnds(text.Stdout())))
    if (l.find(" sync ") == std::string::npos) lines.push_back(l);
  ASSERT_EQ(2u, lines.size()) << text.Stdout();
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
  // The JSON capture is a trace.
  const std::string capture = dir.path() + "/capture.jsonl";
  WriteFile(capture, kvtest::PlainLineEnds(json.Stdout()));
  kvipc::LockTrace trace;
  std::string why;
  ASSERT_EQ(KV_OK, kvipc::ReadLockTrace(capture, &trace, &why)) << why;
  ASSERT_GE(trace.events.size(), 2u);
  EXPECT_EQ("seen", trace.events[trace.events.size() - 2].name);
  EXPECT_EQ("seen", trace.events.back().name);
  Subprocess report({kvtest::Exe("ipcctl"), "report", capture});
  EXPECT_EQ(0, report.Wait()) << report.Stderr();
  EXPECT_NE(std::string::npos, report.Stdout().find(" grants on 3 locks")) << report.Stdout();
  EXPECT_NE(std::string::npos, report.Stdout().find("one owner at a time, FIFO kept"));
}

// A daemon started with --events-from-start keeps what happened before its
// first subscriber came, and hands it that first; one without hands it nothing
// of before.
TEST(IpcctlTest, EventsFromTheStartGoToTheFirstSubscriber) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "--events-from-start" : "without");
    kvtest::TempDir dir;
    const std::string socket = dir.path() + "/ipc.sock";
    std::vector<std::string> argv = {kvtest::Exe("ipc-daemon"), "--socket", socket,
                                     "--no-module-dir"};
    if (keep) argv.push_back("--events-from-start");
    Subprocess daemon(argv);
    std::unique_ptr<kvipc::LockSession> s;
    ASSERT_TRUE(kvtest::WaitUntil([&] {
      return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &s));
    }));
    ASSERT_EQ(KV_OK, s->Acquire("before", false));
    ASSERT_EQ(KV_OK, s->Release("before"));
    std::unique_ptr<kvipc::LockEventStream> first, second;
    ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(kvipc::RunningDaemonAt(socket), &first));
    ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(kvipc::RunningDaemonAt(socket), &second));
    ASSERT_EQ(KV_OK, s->Acquire("after", false));
    std::vector<kvipc::LockEvent> got, got_second;
    const auto bound = kvipc::DeadlineIn(kvtest::kWaitBound);
    ASSERT_EQ(KV_OK, first->Sync(bound, &got));
    ASSERT_EQ(KV_OK, second->Sync(bound, &got_second));
    std::vector<std::string> seen, seen_second;
    for (const auto& e : got)
      seen.push_back(std::string(kvipc::LockEventName(e.kind)) + " " + e.name);
    for (const auto& e : got_second)
      seen_second.push_back(std::string(kvipc::LockEventName(e.kind)) + " " + e.name);
    const std::vector<std::string> kept = {"grant before", "release before", "grant after"},
                                   later = {"grant after"};
    EXPECT_EQ(keep ? kept : later, seen);
    EXPECT_EQ(later, seen_second) << "the second gets none of it";
  }
}

TEST(IpcctlTest, LocksTakesTheOptionsOfLslocks) {
  Ctl ctl;
  ASSERT_TRUE(ctl.Serving()) << ctl.daemon.Stderr();
  auto holder = ctl.Session(), waiter = ctl.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("a b", false));
  ASSERT_EQ(KV_OK, holder->Acquire("plain", false));
  auto waiting = std::async(std::launch::async,
                            [&] { return waiter->Acquire("plain", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*holder, "plain", 1));
  // Two readers of "read", a writer waiting behind them, a reader behind it.
  auto reader1 = ctl.Session(), reader2 = ctl.Session(), writer = ctl.Session();
  auto reader3 = ctl.Session();
  ASSERT_EQ(KV_OK, reader1->Acquire("read", false, kvipc::kNoDeadline, kvipc::LockMode::kShared));
  ASSERT_EQ(KV_OK, reader2->Acquire("read", false, kvipc::kNoDeadline, kvipc::LockMode::kShared));
  auto writing = std::async(std::launch::async,
                            [&] { return writer->Acquire("read", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*holder, "read", 1));
  auto reading = std::async(std::launch::async, [&] {
    return reader3->Acquire("read", true, kvtest::Within(), kvipc::LockMode::kShared);
  });
  ASSERT_TRUE(kvtest::WaitForWaiters(*holder, "read", 2));
  const std::string pid = std::to_string(kvipc::CurrentProcessId());
  // Host names hold no regex characters but '.', which matches itself too.
  const std::string host = kvipc::HostName();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole of stdout (a regex), or a part of stderr
  } cases[] = {
      {{"locks", "-J", "-o", "name,pid", "a b", "plain"},
       0,
       "\\{\"locks\": \\[\\{\"name\": \"a b\", \"pid\": " + pid + "\\}, \\{\"name\": \"plain\", " +
           "\"pid\": " + pid + "\\}, \\{\"name\": \"plain\", \"pid\": " + pid + "\\}\\]\\}\n"},
      {{"locks", "--json", "--output=STATE", "-p", pid, "a b"},
       0,
       "\\{\"locks\": \\[\\{\"state\": \"held\"\\}\\]\\}\n"},
      {{"locks", "-r", "-o", "NAME,STATE,FOR", "-n", "plain"},
       0,
       "plain held \\d+\\.\\d{3}\nplain waiting \\d+\\.\\d{3}\n"},
      {{"locks", "-rno", "name", "a b", "plain"}, 0, "a\\\\x20b\nplain\nplain\n"},
      {{"locks", "-r", "-o", "Name,Blocker", "plain", "a b"},
       0,
       "NAME BLOCKER\na\\\\x20b -\nplain -\nplain " + pid + "\n"},
      {{"locks", "-n", "-o", "NAME,STATE,BLOCKER", "plain"},
       0,
       "plain    held\n  plain  waiting  " + pid + "\n"},
      {{"locks", "-rn", "-o", "+client", "a b"},
       0,
       "a\\\\x20b held exclusive ipcctl_test\\S* " + host + " " + pid +
           " \\d+ \\d+\\.\\d{3} - \\d+\n"},
      {{"locks", "-r", "--output-all", "--pid=" + pid, "a b"},
       0,
       "NAME STATE MODE COMMAND HOST PID THREAD CLIENT LEASE FOR BLOCKER TOKEN\na\\\\x20b held "
       "exclusive ipcctl_test\\S* " +
           host + " " + pid + " \\d+ \\d+ - \\d+\\.\\d{3} - [1-9]\\d*\n"},
      {{"locks", "-rn", "-o", "name,state,token", "plain"},
       0,
       "plain held [1-9]\\d*\nplain waiting -\n"},
      {{"locks", "-p", "1", "-o", "NAME"}, 0, "NAME\n"},
      // The mode of every holder and waiter; each shared holder has a token of its own.
      {{"locks", "-n", "-o", "NAME,STATE,MODE", "read", "plain"},
       0,
       "plain    held     exclusive\n  plain  waiting  exclusive\nread     held     shared\n"
       "read     held     shared\n  read   waiting  exclusive\n  read   waiting  shared\n"},
      {{"locks", "-J", "-o", "mode,state,token", "read"},
       0,
       "\\{\"locks\": \\[\\{\"mode\": \"shared\", \"state\": \"held\", \"token\": (\\d+)\\}, "
       "\\{\"mode\": \"shared\", \"state\": \"held\", \"token\": (?!\\1\\})\\d+\\}, "
       "\\{\"mode\": \"exclusive\", \"state\": \"waiting\", \"token\": null\\}, "
       "\\{\"mode\": \"shared\", \"state\": \"waiting\", \"token\": null\\}\\]\\}\n"},
      {{"locks", "-rn", "-o", "name,mode,blocker", "read"},
       0,
       "read shared -\nread shared -\nread exclusive " + pid + "\nread shared " + pid + "\n"},
      {{"locks", "-J", "-p1"}, 0, "\\{\"locks\": \\[\\]\\}\n"},
      {{"locks", "-o", ""}, 2, "ipcctl: locks: -o takes a list of columns"},
      {{"locks", "-o", "+"}, 2, "-o takes a list of columns"},
      {{"locks", "--output=NAME,,PID"}, 2, "unknown column ''"},
      {{"locks", "-o", "NAME,COLOUR"}, 2, "unknown column 'COLOUR'"},
      {{"locks", "-p", "me"}, 2, "-p takes a process id, not 'me'"},
      {{"locks", "-p"}, 2, "-p takes a value"},
      {{"locks", "-x"}, 2, "unknown option -x"},
      {{"locks", "--wide"}, 2, "unknown option --wide"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    auto run = ctl.Run(c.args);
    EXPECT_EQ(c.status, run->Wait()) << run->Stderr();
    if (c.status == 0) {
      std::string out = kvtest::PlainLineEnds(run->Stdout());
      EXPECT_TRUE(std::regex_match(out, std::regex(c.out))) << out;
    } else {
      std::string err = kvtest::PlainLineEnds(run->Stderr());
      EXPECT_NE(std::string::npos, err.find(c.out)) << err;
      EXPECT_EQ(1u, kvtest::SplitLines(err).size()) << err;
    }
  }
  ASSERT_EQ(KV_OK, holder->Release("plain"));
  EXPECT_EQ(KV_OK, waiting.get());
  ASSERT_EQ(KV_OK, reader1->Release("read"));
  ASSERT_EQ(KV_OK, reader2->Release("read"));
  EXPECT_EQ(KV_OK, writing.get());
  ASSERT_EQ(KV_OK, writer->Release("read"));
  EXPECT_EQ(KV_OK, reading.get());
}

TEST(IpcctlTest, LocksWithoutADaemonIsAnEmptyListAndStartsNone) {
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  Subprocess::Options o;
  o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"locks"}, "NAME  STATE  MODE  COMMAND  HOST  PID  THREAD  FOR  BLOCKER\n"},
      {{"locks", "-n"}, ""},
      {{"locks", "-J"}, "{\"locks\": []}\n"},
      {{"locks", "-r", "-o", "name,pid", "some"}, "NAME PID\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    Subprocess run(Join({kvtest::Exe("ipcctl")}, c.args), o);
    EXPECT_EQ(0, run.Wait()) << run.Stderr();
    EXPECT_EQ(c.out, kvtest::PlainLineEnds(run.Stdout()));
    EXPECT_EQ("", run.Stderr());
  }
  EXPECT_EQ(std::vector<std::string>{}, kvtest::ListDir(dir.path())) << "no daemon was started";
}

}  // namespace
