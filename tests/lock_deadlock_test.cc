// Cycles of waits through the real daemon over a real socket: a wait that would
// close one is refused at once with the cycle named, nothing else changes, and a
// wait that closes none waits as before. Sessions of this process in a table of
// cases; then real processes: two `ipcctl lock` scripts nesting two locks in
// opposite orders, and a C API session acting for the hold of the `ipcctl lock`
// that runs it.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ipc_fixture.h"
#include "kvipc/kvipc.h"
#include "lock_client.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvipc::LockMode;
using kvtest::Subprocess;

// One step, by one of the clients A to E:
//   "A x a" / "A s a"   an exclusive / shared acquire of "a" that does not wait:
//                       `status`
//   "A X a" / "A S a"   one that waits, in the background; the step ends once
//                       `count` stand in line for "a"
//   "A X! a"            a waiting acquire refused at once: LOCK_ERROR_DEADLOCK,
//                       its reason `cycle` (clients by letter)
//   "A got"             A's waiting acquire has returned `status`
//   "A r a"             A releases "a": KV_OK
//   "A for B"           A acts for B's holds, through B's connection: KV_OK
//   "A dies"            A's connection ends
//   "line a"            `count` stand in line for "a"
struct Step {
  std::string what;
  kvStatus status = KV_OK;
  size_t count = 0;
  std::string cycle = "";
};

class Table {
 public:
  explicit Table(const kvtest::InProcessDaemon& d) : d_(d), observer_(d.Session()) {}

  void Run(const Step& step) {
    SCOPED_TRACE(step.what);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(step.what, m, std::regex("(\\w+) (\\S+) ?(\\w*)")));
    const std::string who = m[1], op = m[2], arg = m[3];
    if (who == "line") {
      EXPECT_TRUE(kvtest::WaitForWaiters(*observer_, op, step.count));
      return;
    }
    kvipc::LockSession& s = Of(who);
    if (op == "x" || op == "s") {
      EXPECT_EQ(step.status, s.Acquire(arg, false, kvipc::kNoDeadline, Mode(op)));
    } else if (op == "X" || op == "S") {
      kvipc::LockSession* p = &s;
      LockMode mode = Mode(op);
      pending_[who] = std::async(std::launch::async, [p, arg, mode] {
        return p->Acquire(arg, true, kvtest::Within(), mode);
      });
      EXPECT_TRUE(kvtest::WaitForWaiters(*observer_, arg, step.count));
    } else if (op == "X!") {
      // Refused at once: a bound far short of the tests' own.
      EXPECT_EQ(LOCK_ERROR_DEADLOCK,
                s.Acquire(arg, true, kvipc::DeadlineIn(std::chrono::seconds(5))));
      EXPECT_EQ(Named(step.cycle), s.deadlock());
    } else if (op == "got") {
      ASSERT_TRUE(pending_[who].valid());
      EXPECT_EQ(step.status, pending_[who].get());
    } else if (op == "r") {
      EXPECT_EQ(KV_OK, s.Release(arg));
    } else if (op == "for") {
      EXPECT_EQ(KV_OK, s.ActFor(Of(arg).connection().native_handle()));
    } else if (op == "dies") {
      s.Close();
    } else {
      FAIL() << "no such step";
    }
  }

 private:
  static LockMode Mode(const std::string& op) {
    return op == "s" || op == "S" ? LockMode::kShared : LockMode::kExclusive;
  }
  kvipc::LockSession& Of(const std::string& who) {
    auto& session = sessions_[who];
    if (!session) session = d_.Session();
    return *session;
  }
  // The reason as the daemon words it, each client's letter replaced by its pid,
  // thread and client number.
  std::string Named(const std::string& cycle) {
    std::string out;
    for (char c : cycle) {
      if (c < 'A' || c > 'E') {
        out += c;
        continue;
      }
      kvipc::Connection& conn = Of(std::string(1, c)).connection();
      out += "pid " + std::to_string(kvipc::CurrentProcessId()) + " (thread " +
             std::to_string(kvipc::CurrentThreadId()) + ", client " +
             std::to_string(conn.client_id()) + ")";
    }
    return out;
  }

  const kvtest::InProcessDaemon& d_;
  std::unique_ptr<kvipc::LockSession> observer_;
  std::map<std::string, std::unique_ptr<kvipc::LockSession>> sessions_;
  std::map<std::string, std::future<kvStatus>> pending_;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

TEST(LockDeadlockTest, CyclesAreRefusedAtOnceAndNamedAndNothingElse) {
  const Case cases[] = {
      {"two in a cycle",
       {{"A x a"},
        {"B x b"},
        {"A X b", KV_OK, 1},
        {"B X! a", KV_OK, 0, "B waits for 'a' behind A, which waits for 'b' behind B"},
        {"line b", KV_OK, 1},
        {"line a", KV_OK, 0},
        {"B r b"},
        {"A got"},
        {"A r a"},
        {"A r b"}}},
      {"three in a cycle",
       {{"A x a"},
        {"B x b"},
        {"C x c"},
        {"A X b", KV_OK, 1},
        {"B X c", KV_OK, 1},
        {"C X! a", KV_OK, 0,
         "C waits for 'a' behind A, which waits for 'b' behind B, which waits for 'c' behind C"},
        {"line b", KV_OK, 1},
        {"line c", KV_OK, 1},
        {"C r c"},
        {"B got"},
        {"B r b"},
        {"A got"}}},
      {"a shared holder in a cycle",
       {{"A s a"},
        {"C s a"},
        {"B x b"},
        {"C X b", KV_OK, 1},
        {"B X! a", KV_OK, 0, "B waits for 'a' behind C, which waits for 'b' behind B"},
        {"B r b"},
        {"C got"}}},
      {"a holder that gives its lock back before it asks: no cycle",
       {{"A x a"},
        {"B x b"},
        {"B x c"},
        {"A X b", KV_OK, 1},
        {"B r b"},
        {"A got"},
        {"B X a", KV_OK, 1},
        {"A r a"},
        {"B got"}}},
      {"a chain that ends in a holder that waits for nothing: no cycle",
       {{"A x a"},
        {"B x b"},
        {"C x c"},
        {"A X b", KV_OK, 1},
        {"C X a", KV_OK, 1},
        {"B r b"},
        {"A got"},
        {"A r a"},
        {"C got"}}},
      {"a writer waits for the readers ahead of it, and they for it: no cycle without a hold",
       {{"A x a"}, {"B S a", KV_OK, 1}, {"C S a", KV_OK, 2}, {"A r a"}, {"B got"}, {"C got"}}},
      {"a client acting for a holder: its wait is the hold's",
       {{"A x a"},
        {"B for A"},
        {"C x b"},
        {"B X b", KV_OK, 1},
        {"C X! a", KV_OK, 0,
         "C waits for 'a' behind A, which holds on for B acting for it, which waits for 'b' "
         "behind C"},
        {"C r b"},
        {"B got"}}},
      {"a client acting for a holder asks for the holder's own lock",
       {{"A x a"},
        {"B for A"},
        {"B X! a", KV_OK, 0,
         "B waits for 'a' behind A, which holds on for "
         "B acting for it"}}},
      {"the link ends with the client acting",
       {{"A x a"},
        {"B for A"},
        {"C x b"},
        {"B X b", KV_OK, 1},
        {"B dies"},
        {"line b", KV_OK, 0},
        {"C X a", KV_OK, 1},
        {"A r a"},
        {"C got"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kvtest::InProcessDaemon d;
    ASSERT_TRUE(d.ok()) << d.why();
    Table t(d);
    for (const Step& s : c.steps) t.Run(s);
  }
}

// A session acts only for a connection to its own daemon, and writes nothing
// where the number names anything else.
TEST(LockDeadlockTest, ActingForNeedsAConnectionToTheSameDaemon) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  Subprocess other({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  auto mine = d.Session();
  std::unique_ptr<kvipc::LockSession> theirs;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &theirs));
  }));
  EXPECT_EQ(KV_ERROR_INVALID_ARG, mine->ActFor(theirs->connection().native_handle()));
  EXPECT_EQ(KV_ERROR_INVALID_ARG, mine->ActFor(-1));
  EXPECT_EQ("", kvtest::CaptureStdout([&] { EXPECT_EQ(KV_ERROR_INVALID_ARG, mine->ActFor(1)); }));
  // Its own connection: vouched, and refused.
  EXPECT_EQ(KV_ERROR_INVALID_ARG, mine->ActFor(mine->connection().native_handle()));
  theirs->Close();
  other.Kill(kvtest::kSigKill);
  other.Wait();
}

// Two scripts nest two locks in opposite orders: each holds one and its nested
// ipcctl asks for the other. Gates held by the test let each go on in turn, so
// that the second closes the cycle: it is refused at once with -E's code and the
// cycle named, its script ends and gives its lock back, and the first goes on.
TEST(LockDeadlockTest, NestedIpcctlInOppositeOrdersIsRefusedNotWaitedOut) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto test = d.Session();
  // The refusal is an event: monitor shows it.
  Subprocess monitor({kvtest::Exe("ipcctl"), "monitor"});
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    test->Acquire("ready", false);
    test->Release("ready");
    return monitor.Stdout().find("ready") != std::string::npos;
  }));
  ASSERT_EQ(KV_OK, test->Acquire("gate1", false));
  ASSERT_EQ(KV_OK, test->Acquire("gate2", false));
  const std::string ipcctl = kvtest::Exe("ipcctl");
  Subprocess one({ipcctl, "lock", "a", "--", ipcctl, "lock", "gate1", "--", ipcctl, "lock",
                  "--verbose", "b", "--", ipcctl, "--version"});
  Subprocess two({ipcctl, "lock", "b", "--", ipcctl, "lock", "gate2", "--", ipcctl, "lock",
                  "--verbose", "-E", "42", "a", "--", ipcctl, "--version"});
  ASSERT_TRUE(kvtest::WaitForWaiters(*test, "gate1", 1));
  ASSERT_TRUE(kvtest::WaitForWaiters(*test, "gate2", 1));
  ASSERT_EQ(KV_OK, test->Release("gate1"));
  ASSERT_TRUE(kvtest::WaitForWaiters(*test, "b", 1));
  ASSERT_EQ(KV_OK, test->Release("gate2"));
  EXPECT_EQ(42, two.Wait());
  EXPECT_EQ(0, one.Wait()) << one.Stderr();
  EXPECT_NE(std::string::npos, one.Stdout().find("ipcctl")) << "the innermost command ran";
  EXPECT_TRUE(monitor.WaitForOutput(" deadlock ")) << monitor.Stdout();
  monitor.Kill(kvtest::kSigKill);
  monitor.Wait();
  const std::string why = two.Stderr();
  EXPECT_TRUE(std::regex_search(
      why, std::regex("lock 'a' not waited for: pid \\d+ \\(thread \\d+, client \\d+\\) waits "
                      "for 'a' behind pid \\d+ .*holds on for pid .* acting for it, which "
                      "holds on for .* acting for it, which waits for 'b' behind .*holds on for "
                      ".* acting for it, which holds on for .* acting for it")))
      << why;
}

// A C API session opened with KVIPC_OPEN_FOR_PARENT under `ipcctl lock`: says
// its pid, then takes args[0] and says how that went.
KV_TEST_HELPER(lock_for_parent) {
  kvipc_session* s = nullptr;
  kvipc_status opened = kvipc_session_open(nullptr, KVIPC_OPEN_FOR_PARENT, &s);
  if (opened != KVIPC_OK) {
    printf("open: %s: %s\n", kvipc_status_name(opened), kvipc_last_reason());
    return 3;
  }
  printf("acting as pid %u\n", unsigned(kvipc::CurrentProcessId()));
  fflush(stdout);
  kvipc_status locked = kvipc_lock(s, args[0].c_str());
  printf("lock: %s\n", kvipc_status_name(locked));
  kvipc_session_close(s);
  return locked == KVIPC_OK ? 0 : 4;
}

// The test holds b; a C API session run under `ipcctl lock a` acts for that hold
// and waits for b; the test's wait for a closes the cycle and is refused at once,
// naming the helper; once the test gives b back the helper has it.
TEST(LockDeadlockTest, ACapiSessionActsForItsParentsHold) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto test = d.Session();
  ASSERT_EQ(KV_OK, test->Acquire("b", false));
  std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "lock", "a", "--"};
  for (const std::string& arg : kvtest::HelperArgv("lock_for_parent", {"b"})) argv.push_back(arg);
  Subprocess child(argv);
  ASSERT_TRUE(child.WaitForOutput("acting as pid ")) << child.Stderr();
  ASSERT_TRUE(kvtest::WaitForWaiters(*test, "b", 1)) << child.Stdout();
  std::smatch pid;
  const std::string said = child.Stdout();
  ASSERT_TRUE(std::regex_search(said, pid, std::regex("acting as pid (\\d+)"))) << said;
  EXPECT_EQ(LOCK_ERROR_DEADLOCK, test->Acquire("a", true, kvtest::Within()));
  EXPECT_TRUE(std::regex_match(
      test->deadlock(),
      std::regex("pid \\d+ \\(thread \\d+, client \\d+\\) waits for 'a' behind pid " +
                 std::to_string(child.pid()) + " \\(.*\\), which holds on for pid " + pid[1].str() +
                 " \\(.*\\) acting for it, which waits for 'b' behind pid .*")))
      << test->deadlock();
  ASSERT_EQ(KV_OK, test->Release("b"));
  EXPECT_EQ(0, child.Wait()) << child.Stdout() << child.Stderr();
  EXPECT_NE(std::string::npos, child.Stdout().find("lock: KV_OK")) << child.Stdout();
}

TEST(LockDeadlockTest, ACapiSessionForItsParentNeedsOne) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::SetEnv(kvipc::kLockConnectionEnv, "");
  kvipc_session* s = nullptr;
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_session_open(nullptr, KVIPC_OPEN_FOR_PARENT, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_NE(std::string::npos, std::string(kvipc_last_reason()).find("KVIPC_LOCK_FD"))
      << kvipc_last_reason();
}

}  // namespace
