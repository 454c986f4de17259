// Whole runs of the Tarnwick program from the folder it was built in, each against
// a daemon of its own.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "endpoint.h"
#include "subprocess.h"
#include "tagged_lines.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

const char kUsage[] =
    "### usage: Tarnwick [-N]\nwhere, N is the number of test processes to spawn.\n";
const char* const kNames[] = {"foopy", "test", "1", "xyz", "quov4ever"};

using Line = kvtest::TaggedLine;
std::vector<Line> Parse(const std::string& out) {
  return kvtest::ParseTagged(out);
}

// One run of Tarnwick with its own socket directory.
struct TarnwickRun {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  std::unique_ptr<Subprocess> process;

  TarnwickRun(const std::vector<std::string>& args, std::vector<std::string> env = {},
              std::string cwd = kvtest::BinDir(), std::string program = "./Tarnwick") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    Subprocess::Options o;
    o.cwd = cwd;
    o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
    o.env.insert(o.env.end(), env.begin(), env.end());
    process = std::make_unique<Subprocess>(argv, o);
  }
  // Waits for the end; a full run of 10 children takes about 11 seconds.
  int Wait() { return process->Wait(std::chrono::seconds(120)); }
  void StopDaemon() {
    Subprocess stop({kvtest::Exe("ipcctl"), "stop"},
                    {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
    stop.Wait();
  }
  ~TarnwickRun() { StopDaemon(); }
};

// The lines of each process, in order, keyed by pid.
std::map<std::string, std::vector<Line>> ByProcess(const std::vector<Line>& lines) {
  std::map<std::string, std::vector<Line>> by;
  for (const Line& l : lines) by[l.pid].push_back(l);
  return by;
}

// Checks a child's lines: entering main, running child test, two lines per worker
// with rv=0 (or, with failures allowed, a failure line between), the joined line
// last; each worker on its own thread.
void ExpectChild(const std::vector<Line>& lines, bool all_good) {
  ASSERT_GE(lines.size(), 13u);
  EXPECT_EQ("entering main", lines[0].text);
  EXPECT_EQ("running child test", lines[1].text);
  EXPECT_EQ("joined with all threads; exiting DoTest", lines.back().text);
  const std::string main_thread = lines[0].thread;
  EXPECT_EQ(main_thread, lines[1].thread);
  EXPECT_EQ(main_thread, lines.back().thread);
  std::set<std::string> worker_threads;
  for (const char* name : kNames) {
    std::string enter = std::string("entering TestThread [lock=") + name + "]";
    std::string exit_prefix = std::string("exiting TestThread [lock=") + name + " rv=";
    const Line* entered = nullptr;
    const Line* exited = nullptr;
    for (const Line& l : lines) {
      if (l.text == enter) entered = &l;
      if (l.text.rfind(exit_prefix, 0) == 0) exited = &l;
    }
    ASSERT_NE(nullptr, entered) << name;
    ASSERT_NE(nullptr, exited) << name;
    EXPECT_LT(entered, exited);
    EXPECT_EQ(entered->thread, exited->thread);
    EXPECT_NE(main_thread, entered->thread);
    worker_threads.insert(entered->thread);
    if (all_good) {
      EXPECT_EQ(exit_prefix + "0]", exited->text);
    }
  }
  EXPECT_EQ(5u, worker_threads.size()) << "one thread per worker";
  if (all_good) {
    EXPECT_EQ(13u, lines.size());
  }
}

// The parent's own lines and its children's; returns the children's pids.
std::set<std::string> ExpectParent(const std::string& out, int children) {
  std::vector<Line> lines = Parse(out);
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return {};
  auto by = ByProcess(lines);
  const std::string parent = lines[0].pid;
  const std::vector<Line>& own = by[parent];
  EXPECT_EQ(size_t(2 + children), own.size()) << out;
  EXPECT_EQ("entering main", own[0].text);
  EXPECT_EQ("sleeping for 1 second", own[1].text);
  for (size_t i = 2; i < own.size(); ++i) EXPECT_EQ("spawning child test", own[i].text);
  std::set<std::string> pids;
  for (const auto& [pid, child_lines] : by) {
    if (pid == parent) continue;
    EXPECT_FALSE(pid.empty()) << "every line is tagged";
    pids.insert(pid);
    SCOPED_TRACE("child " + pid);
    ExpectChild(child_lines, true);
  }
  EXPECT_EQ(size_t(children), pids.size());
  return pids;
}

TEST(TarnwickRunTest, CommandLineTable) {
  // One full default run proves the default, and the child role runs for real;
  // every other count shows in the children the parent tries to start from a
  // folder without ./Tarnwick, where each start fails at once.
  struct Case {
    std::vector<std::string> args;
    int children;  // -1: the usage text; -2: the child role
    bool real;     // run from the build folder, children and all
  };
  const std::vector<Case> cases = {
      {{}, 10, true},        {{"-child"}, -2, true},  {{"-3"}, 3, false},   {{"-5x"}, 5, false},
      {{"-2x"}, 2, false},   {{"7"}, 10, false},      {{"abc"}, 10, false}, {{"help"}, 10, false},
      {{"--3"}, 0, false},   {{"--5"}, 0, false},     {{"-0"}, -1, false},  {{"-"}, -1, false},
      {{"-abc"}, -1, false}, {{"-Child"}, -1, false},
  };
  kvtest::TempDir elsewhere;
  std::vector<std::unique_ptr<TarnwickRun>> runs;
  for (const Case& c : cases) {
    if (c.real)
      runs.push_back(std::make_unique<TarnwickRun>(c.args));
    else
      runs.push_back(std::make_unique<TarnwickRun>(c.args, std::vector<std::string>{},
                                                   elsewhere.path(), kvtest::Exe("Tarnwick")));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string what = c.args.empty() ? std::string("(no argument)") : c.args[0];
    SCOPED_TRACE(what);
    int status = runs[i]->Wait();
    std::string out = runs[i]->process->Stdout();
    printf("case %s: exit status %d\n", what.c_str(), status);
    fflush(stdout);
    std::vector<Line> lines = Parse(out);
    if (c.children == -1) {
      EXPECT_EQ(255, status);
      ASSERT_EQ(3u, lines.size()) << out;
      EXPECT_EQ("entering main", lines[0].text);
      EXPECT_EQ(out.substr(out.find('\n') + 1), kUsage) << "untagged usage text";
    } else if (c.children == -2) {
      EXPECT_EQ(0, status);
      ExpectChild(lines, true);
      EXPECT_EQ(1u, ByProcess(lines).size());
    } else if (c.real) {
      EXPECT_EQ(0, status);
      ExpectParent(out, c.children);
    } else {
      EXPECT_EQ(c.children > 0 ? 1 : 0, status);
      ASSERT_EQ(size_t(2 + 2 * c.children), lines.size()) << out;
      EXPECT_EQ("entering main", lines[0].text);
      EXPECT_EQ("sleeping for 1 second", lines[1].text);
      for (int k = 0; k < c.children; ++k) {
        EXPECT_EQ("spawning child test", lines[2 + 2 * k].text);
        EXPECT_EQ("failed to start child test from ./Tarnwick", lines[3 + 2 * k].text);
      }
    }
  }
}

// With no daemon running, 50 children start at once, each worker of each finds no
// daemon and one is started for them all: every one of the 250 workers is served.
TEST(TarnwickRunTest, ColdRunOfFiftyServesEveryWorker) {
  TarnwickRun run({"-50"});
  EXPECT_EQ(0, run.process->Wait(std::chrono::seconds(240)));
  ExpectParent(run.process->Stdout(), 50);
}

TEST(TarnwickRunTest, CountPastTheCeilingIsRefusedBeforeAnyChild) {
  // From a folder without ./Tarnwick, with no memory limit: a broken guard shows
  // as a flood of failed starts within the bound, never as processes.
  kvtest::TempDir elsewhere;
  for (const char* arg : {"-1025", "-99999999999", "-2147483647"}) {
    SCOPED_TRACE(arg);
    TarnwickRun run({arg}, {}, elsewhere.path(), kvtest::Exe("Tarnwick"));
    EXPECT_EQ(1, run.process->Wait(kvtest::kWaitBound));
    std::vector<Line> lines = Parse(run.process->Stdout());
    ASSERT_EQ(2u, lines.size()) << run.process->Stdout().substr(0, 2000);
    EXPECT_EQ("entering main", lines[0].text);
    EXPECT_EQ("cannot start " + std::to_string(std::min<long long>(atoll(arg + 1), INT32_MAX)) +
                  " child processes: the most is 1024",
              lines[1].text);
  }
  // The ceiling itself is allowed: each of the 1024 starts is tried.
  TarnwickRun most({"-1024"}, {}, elsewhere.path(), kvtest::Exe("Tarnwick"));
  EXPECT_EQ(1, most.process->Wait(std::chrono::seconds(120)));
  std::vector<Line> lines = Parse(most.process->Stdout());
  EXPECT_EQ(2u + 2 * 1024u, lines.size());
}

// What the daemon's lock trace says, one event per line:
// "lock 'NAME' WHAT client ID (pid PID) t=NANOSECONDS".
struct TraceEvent {
  std::string name, what, client, pid;
  uint64_t t_ns;
};
std::vector<TraceEvent> ParseTrace(const std::string& log) {
  std::vector<TraceEvent> events;
  for (const std::string& line : kvtest::SplitLines(log)) {
    size_t at = line.find("lock '");
    if (at == std::string::npos) continue;
    size_t name_end = line.find("' ", at + 6);
    size_t client_at = line.find(" client ", name_end);
    size_t pid_at = line.find(" (pid ", client_at);
    size_t t_at = line.find(") t=", pid_at);
    if (name_end == std::string::npos || client_at == std::string::npos ||
        pid_at == std::string::npos || t_at == std::string::npos)
      continue;
    events.push_back({line.substr(at + 6, name_end - at - 6),
                      line.substr(name_end + 2, client_at - name_end - 2),
                      line.substr(client_at + 8, pid_at - client_at - 8),
                      line.substr(pid_at + 6, t_at - pid_at - 6),
                      std::stoull(line.substr(t_at + 4))});
  }
  return events;
}

uint64_t NowNs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// From the daemon's side: every grant and release of a name alternate, each grant
// to a client that then released it (no two owners at once), each hold lasted the
// worker's half second at least, and workers of different children really
// contended (a name held by one process was waited for by another).
void ExpectExclusion(const std::vector<TraceEvent>& events, const std::set<std::string>& children,
                     size_t holds_per_name) {
  constexpr uint64_t kMs = 1000000;
  std::map<std::string, const TraceEvent*> grant;        // name -> the grant of its owner
  std::map<std::string, std::set<std::string>> holders;  // name -> pids
  size_t contended = 0;
  for (const TraceEvent& e : events) {
    const TraceEvent*& owner = grant[e.name];
    if (e.what == "granted to" || e.what == "granted as abandoned to") {
      EXPECT_EQ(nullptr, owner) << e.name << ": granted while held, to client " << e.client;
      owner = &e;
      holders[e.name].insert(e.pid);
    } else if (e.what == "awaited by") {
      ASSERT_NE(nullptr, owner) << e.name << ": waited for while free";
      if (owner->pid != e.pid) ++contended;
    } else if (e.what == "released by" || e.what == "abandoned by") {
      ASSERT_NE(nullptr, owner) << e.name << ": released while free";
      EXPECT_EQ(owner->client, e.client) << e.name << ": released by another client";
      EXPECT_GE(e.t_ns - owner->t_ns, 500 * kMs) << e.name << ": held for less than 500 ms";
      owner = nullptr;
    }
  }
  for (const char* name : kNames) {
    EXPECT_EQ(nullptr, grant[name]) << name << " still held at the end";
    EXPECT_EQ(holds_per_name, holders[name].size()) << name;
    for (const std::string& pid : holders[name]) EXPECT_TRUE(children.count(pid)) << pid;
  }
  if (children.size() > 1) {
    EXPECT_GT(contended, 0u) << "no worker ever waited for another child's";
  }
}

// A daemon started by hand that logs every grant and release, with no plug-ins.
struct TracingDaemon {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess process{
      {kvtest::Exe("ipc-daemon"), "--socket", socket, "--trace-locks", "--no-module-dir"}};
  bool Serving() {
    return kvtest::WaitUntil(
        [&] { return process.Stderr().find("serving at") != std::string::npos; });
  }
};

TEST(TarnwickRunTest, ThreeChildrenTakeEveryLockInTurn) {
  TracingDaemon d;
  ASSERT_TRUE(d.Serving());
  const std::string& socket = d.socket;
  Subprocess& daemon = d.process;
  const uint64_t started_ns = NowNs();
  Subprocess tarnwick({"./Tarnwick", "-3"},
                      {{std::string(kvipc::kSocketEnv) + "=" + socket}, kvtest::BinDir(), false});
  EXPECT_EQ(0, tarnwick.Wait(std::chrono::seconds(120)));
  std::set<std::string> children = ExpectParent(tarnwick.Stdout(), 3);
  Subprocess stop({kvtest::Exe("ipcctl"), "stop"},
                  {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
  EXPECT_EQ(0, stop.Wait());
  EXPECT_EQ(0, daemon.Wait());
  std::vector<TraceEvent> events = ParseTrace(daemon.Stderr());
  ExpectExclusion(events, children, 3);
  // No worker can ask before the parent's pause, its child's pause and its own
  // wait have passed: three seconds at least after the run began.
  ASSERT_FALSE(events.empty());
  EXPECT_GE(events.front().t_ns, started_ns + 3000000000ull)
      << "a worker asked " << (int64_t(events.front().t_ns) - int64_t(started_ns)) / 1000000
      << " ms into the run";
}

TEST(TarnwickRunTest, KilledDaemonGivesFailureLinesAndEveryProcessEnds) {
  TracingDaemon d;
  ASSERT_TRUE(d.Serving());
  const std::string& socket = d.socket;
  Subprocess& daemon = d.process;
  // No daemon may come back: the path to start one leads nowhere.
  Subprocess tarnwick({"./Tarnwick", "-3"},
                      {{std::string(kvipc::kSocketEnv) + "=" + socket,
                        std::string(kvipc::kDaemonEnv) + "=/nonexistent/ipc-daemon"},
                       kvtest::BinDir(),
                       false});
  // Kill it once the first lock is held and others wait.
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("granted to") != std::string::npos; }));
  daemon.Kill(kvtest::kSigKill);
  EXPECT_EQ(0, tarnwick.Wait(std::chrono::seconds(120)));
  std::string out = tarnwick.Stdout();
  std::vector<Line> lines = Parse(out);
  auto by = ByProcess(lines);
  EXPECT_EQ(4u, by.size()) << out;
  size_t failures = 0;
  for (const auto& [pid, child_lines] : by) {
    if (pid == lines[0].pid) continue;
    SCOPED_TRACE("child " + pid);
    ExpectChild(child_lines, false);
    for (const Line& l : child_lines)
      if (l.text.rfind("failed to ", 0) == 0) ++failures;
    EXPECT_FALSE(kvtest::ProcessAlive(std::stoi(pid))) << "no process is left behind";
  }
  EXPECT_GE(failures, 1u) << out;
  EXPECT_NE(std::string::npos, out.find("failed to acquire lock [rv=8046003")) << out;
}

TEST(TarnwickRunTest, ChildThatCannotStartIsReportedAndFailsTheRun) {
  kvtest::TempDir elsewhere;  // no ./Tarnwick here
  TarnwickRun run({"-2"}, {}, elsewhere.path(), kvtest::Exe("Tarnwick"));
  EXPECT_EQ(1, run.Wait());
  std::vector<Line> lines = Parse(run.process->Stdout());
  ASSERT_EQ(6u, lines.size()) << run.process->Stdout();
  EXPECT_EQ("spawning child test", lines[2].text);
  EXPECT_EQ("failed to start child test from ./Tarnwick", lines[3].text);
  EXPECT_EQ("spawning child test", lines[4].text);
  EXPECT_EQ("failed to start child test from ./Tarnwick", lines[5].text);
}

}  // namespace
