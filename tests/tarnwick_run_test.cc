// Whole runs of the Tarnwick program from the folder it was built in, each against
// a daemon of its own.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "endpoint.h"
#include "tagged_lines.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

const char kUsage[] = "### usage: Tarnwick [-N]\nwhere, N is the number of test processes to spawn.\n";
const char* const kNames[] = {"foopy", "test", "1", "xyz", "quov4ever"};

using Line = kvtest::TaggedLine;
std::vector<Line> Parse(const std::string& out) { return kvtest::ParseTagged(out); }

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
  // One case after the other, each with a daemon of its own: all at once would
  // make dozens of processes contend at the same moment, which some hosts (wine)
  // cannot start in good time.
  struct Case {
    std::vector<std::string> args;
    int children;  // -1: the usage text; -2: the child role
  };
  const std::vector<Case> cases = {
      {{}, 10},        {{"-child"}, -2}, {{"-3"}, 3},     {{"-5x"}, 5},     {{"7"}, 10},
      {{"-0"}, -1},    {{"-"}, -1},      {{"-abc"}, -1},  {{"-Child"}, -1}, {{"--3"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(no argument)") : c.args[0]);
    TarnwickRun run(c.args);
    int status = run.Wait();
    std::string out = run.process->Stdout();
    if (c.children == -1) {
      EXPECT_EQ(255, status);
      std::vector<Line> lines = Parse(out);
      ASSERT_EQ(3u, lines.size()) << out;
      EXPECT_EQ("entering main", lines[0].text);
      EXPECT_EQ(out.substr(out.find('\n') + 1), kUsage) << "untagged usage text";
    } else if (c.children == -2) {
      EXPECT_EQ(0, status);
      std::vector<Line> lines = Parse(out);
      ExpectChild(lines, true);
      EXPECT_EQ(1u, ByProcess(lines).size());
    } else {
      EXPECT_EQ(0, status);
      ExpectParent(out, c.children);
    }
  }
}

// Every grant and release the daemon made for a name must alternate, each grant to
// a client that then released it: no two owners at once.
void ExpectExclusion(const std::string& log, const std::set<std::string>& children,
                     size_t holds_per_name) {
  std::map<std::string, std::string> owner;  // name -> client
  std::map<std::string, std::set<std::string>> holders;  // name -> pids
  for (const std::string& line : kvtest::SplitLines(log)) {
    // "lock 'NAME' granted to|released by|abandoned by client ID (pid PID)"
    size_t at = line.find("lock '");
    if (at == std::string::npos) continue;
    size_t name_end = line.find("' ", at + 6);
    size_t client_at = line.find(" client ", name_end);
    size_t pid_at = line.find(" (pid ", client_at);
    if (name_end == std::string::npos || client_at == std::string::npos || pid_at == std::string::npos)
      continue;
    std::string name = line.substr(at + 6, name_end - at - 6);
    std::string what = line.substr(name_end + 2, client_at - name_end - 2);
    std::string client = line.substr(client_at + 8, pid_at - client_at - 8);
    std::string pid = line.substr(pid_at + 6, line.find(')', pid_at) - pid_at - 6);
    if (what == "granted to") {
      EXPECT_EQ("", owner[name]) << name << ": granted while held: " << line;
      owner[name] = client;
      holders[name].insert(pid);
    } else {
      EXPECT_TRUE(what == "released by" || what == "abandoned by") << line;
      EXPECT_EQ(client, owner[name]) << name << ": " << line;
      owner[name] = "";
    }
  }
  for (const char* name : kNames) {
    EXPECT_EQ("", owner[name]) << name << " still held at the end";
    EXPECT_EQ(holds_per_name, holders[name].size()) << name;
    for (const std::string& pid : holders[name]) EXPECT_TRUE(children.count(pid)) << pid;
  }
}

// A daemon started by hand that logs every grant and release, with no plug-ins.
struct TracingDaemon {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess process{{kvtest::Exe("ipc-daemon"), "--socket", socket, "--trace-locks",
                      "--no-module-dir"}};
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
  Subprocess tarnwick({"./Tarnwick", "-3"},
                      {{std::string(kvipc::kSocketEnv) + "=" + socket}, kvtest::BinDir(), false});
  EXPECT_EQ(0, tarnwick.Wait(std::chrono::seconds(120)));
  std::set<std::string> children = ExpectParent(tarnwick.Stdout(), 3);
  Subprocess stop({kvtest::Exe("ipcctl"), "stop"},
                  {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false});
  EXPECT_EQ(0, stop.Wait());
  EXPECT_EQ(0, daemon.Wait());
  ExpectExclusion(daemon.Stderr(), children, 3);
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
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] { return daemon.Stderr().find("granted to") != std::string::npos; }));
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
