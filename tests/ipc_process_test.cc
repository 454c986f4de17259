// The IPC layer end to end with real processes: the ipc-daemon and ipcctl
// executables, helper children of this binary, start races and killed processes.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "connection.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

// Runs the daemon and its command line client as real processes and checks what they print, how
// they exit and who holds a lock after a process is killed. A Place gives a test its own socket,
// and its environment leads child processes there, so tests do not meet each other's daemons.
// Helper children run from this same binary and tell the test how far they are through their
// output or a file. The tests wait for such signs before the next step, since a kill or a second
// client that comes too early would test something else.
const char kVornet[] = "{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}";

// True only once the file has content: an empty file counts as missing, so whoever signals through
// a file must write something into it.
bool Exists(const std::string& path) {
  return !kvtest::ReadFile(path).empty();
}

// A private socket directory and the environment that points clients at it.
struct Place {
  kvtest::TempDir dir;
  // Built from dir, so dir must stay declared before it.
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess::Options env() const {
    Subprocess::Options o;
    o.env = {std::string(kvipc::kSocketEnv) + "=" + socket,
             std::string(kvipc::kDaemonEnv) + "=" + kvtest::Exe("ipc-daemon")};
    return o;
  }
  // Whether a daemon answers there now.
  bool Served() const {
    // The probe is a real client connection, dropped on return. A test that counts clients or
    // waits for an idle daemon has to reckon with it.
    std::unique_ptr<kvipc::Connection> c;
    return KV_SUCCEEDED(kvipc::Connection::Open(options(), &c));
  }
  std::unique_ptr<Subprocess> Run(std::vector<std::string> argv) const {
    // Callers give the bare program name; the list is taken by value, so putting the folder in
    // front leaves the caller's copy alone.
    argv[0] = kvtest::BinDir() + "/" + argv[0];
    return std::make_unique<Subprocess>(argv, env());
  }
  kvipc::ConnectOptions options() const { return kvipc::RunningDaemonAt(socket); }
};

size_t Find(const std::string& text, const std::string& what, size_t from = 0) {
  return text.find(what, from);
}

TEST(IpcProcessTest, VornetAnswersPingThroughTheRealDaemon) {
  Place place;
  auto daemon = place.Run({"ipc-daemon", "--socket", place.socket});
  ASSERT_TRUE(daemon->WaitForOutput("*** Vornet::Init\n")) << daemon->Stderr();

  auto send = place.Run({"ipcctl", "send", kVornet, "ping"});
  EXPECT_EQ(0, send->Wait());
  EXPECT_EQ("pong\n", send->Stdout());
  ASSERT_TRUE(daemon->WaitForOutput("*** Vornet::ClientDown [1]\n"));
  // The output is copied only after the ClientDown line was seen, so the lines before it are in
  // the copy too.
  std::string out = daemon->Stdout();
  size_t up = Find(out, "*** Vornet::ClientUp [1]\n"),
         msg = Find(out, "*** Vornet::HandleMsg [ping]\n"),
         down = Find(out, "*** Vornet::ClientDown [1]\n");
  // A missing line is found at npos, the largest value, so a lost ClientUp or HandleMsg makes one
  // of the two comparisons false.
  EXPECT_TRUE(up < msg && msg < down) << out;

  // Text sent to the lock service is answered with a clear refusal.
  auto to_locks = place.Run({"ipcctl", "send", "{5D1E3B7A-94C2-4F0B-8A61-C37E0D2B9F15}", "ping"});
  EXPECT_EQ(1, to_locks->Wait());
  EXPECT_NE(std::string::npos, to_locks->Stderr().find("LOCK_ERROR_BAD_REQUEST"))
      << to_locks->Stderr();

  // With no text given the module sees an empty message, hence the [] below. The hex shows that
  // the reply carries its closing zero byte: four letters of "pong", then 00.
  auto hex = place.Run({"ipcctl", "send", "--hex", kVornet});
  EXPECT_EQ(0, hex->Wait());
  EXPECT_EQ("70 6f 6e 67 00\n", hex->Stdout());
  ASSERT_TRUE(daemon->WaitForOutput("*** Vornet::HandleMsg []\n"));

  auto status = place.Run({"ipcctl", "status"});
  EXPECT_EQ(0, status->Wait());
  std::string s = status->Stdout();
  EXPECT_NE(std::string::npos, s.find("running, pid " + std::to_string(daemon->pid()))) << s;
  EXPECT_NE(std::string::npos,
            s.find("wire protocol " + std::to_string(kvipc::kProtocolVersion) + "\n"))
      << s;
  // The daemon reports the socket as ResolveEndpoint spells it, which need not be the text given
  // on the command line.
  EXPECT_NE(std::string::npos, s.find(kvipc::ResolveEndpoint(place.socket).socket)) << s;
  EXPECT_NE(std::string::npos,
            s.find(std::string("vornet") + kvtest::kModuleSuffix + ": " + kVornet))
      << s;

  // A stop request: ClientDown for the client still connected, then Shutdown.
  std::unique_ptr<kvipc::Connection> conn;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(place.options(), &conn));
  // The id is asked of the connection, because the ipcctl runs above have connected before it.
  std::string up_line = "*** Vornet::ClientUp [" + std::to_string(conn->client_id()) + "]\n";
  ASSERT_TRUE(daemon->WaitForOutput(up_line));
  auto stop = place.Run({"ipcctl", "stop"});
  EXPECT_EQ(0, stop->Wait()) << stop->Stderr();
  EXPECT_EQ(0, daemon->Wait());
  out = daemon->Stdout();
  std::string down_line = "*** Vornet::ClientDown [" + std::to_string(conn->client_id()) + "]\n";
  EXPECT_LT(out.find(down_line), out.find("*** Vornet::Shutdown\n")) << out;
  // The first place where the line is found is also exactly its own length before the end, so it
  // is printed once and nothing follows it.
  EXPECT_EQ(out.size() - strlen("*** Vornet::Shutdown\n"), out.find("*** Vornet::Shutdown\n"));
  EXPECT_FALSE(place.Served());
  kvipc::FrameView f;
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, conn->Receive(kvipc::DeadlineIn(kvtest::kWaitBound), &f));
}

TEST(IpcProcessTest, ModuleOutputIsOutWithinOneDispatchTurn) {
  // Module lines are written once per turn, after its replies: by the time the
  // answer to a later request arrives, the line of the earlier one is readable.
  Place place;
  auto daemon = place.Run({"ipc-daemon", "--socket", place.socket});
  ASSERT_TRUE(daemon->WaitForOutput("*** Vornet::Init\n")) << daemon->Stderr();
  std::unique_ptr<kvipc::Connection> conn;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(place.options(), &conn));
  kvID vornet;
  ASSERT_TRUE(KV_ParseID(kVornet, &vornet));
  for (const std::string text : {"first", "second"}) {
    ASSERT_EQ(KV_OK, conn->Send(vornet, text.c_str(), uint32_t(text.size() + 1)));
    kvipc::FrameView f;
    ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
    // The first reply alone proves nothing, as it goes out before the turn's module lines are
    // written. The status request is sent only after that reply has come, so its answer belongs to
    // a later turn.
    std::string status = kvipc::EncodeControl(kvipc::kOpStatus);
    ASSERT_EQ(KV_OK, conn->Send(kvipc::kDaemonTarget, status.data(), uint32_t(status.size())));
    ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
    // Read without waiting on purpose: polling here would hide a line that came out late.
    EXPECT_NE(std::string::npos, daemon->Stdout().find("*** Vornet::HandleMsg [" + text + "]\n"))
        << daemon->Stdout();
  }
}

TEST(IpcProcessTest, ModuleFolderSkipsWhatCannotBeUsed) {
  Place place;
  std::string mods = place.dir.path() + "/modules";
  ASSERT_TRUE(kvtest::MakeDir(mods));
  auto copy = [&](const std::string& from, const std::string& to) {
    std::ofstream(mods + "/" + to, std::ios::binary) << kvtest::ReadFile(from);
  };
  const std::string so = kvtest::kModuleSuffix;
  // The real module must be the one that gets its target for probe 4, which claims the same
  // target, to be the one refused.
  copy(kvtest::BinDir() + "/modules/vornet" + so, "vornet" + so);
  for (int kind : {2, 3, 4, 5, 6, 7})
    copy(std::string(KV_TEST_MODULE_DIR) + "/probe_" + std::to_string(kind) + so,
         "x_probe_" + std::to_string(kind) + so);
  // This one has a library's suffix and fails on loading, while the README lacks the suffix and
  // must not even be mentioned in the log.
  std::ofstream(mods + "/x_not_a_library" + so) << "this is text";
  std::ofstream(mods + "/README.txt") << "not a module name";
  std::string probe = std::string(KV_TEST_MODULE_DIR) + "/probe_1" + so;

  auto daemon =
      place.Run({"ipc-daemon", "--socket", place.socket, "--module-dir", mods, "--module", probe});
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return daemon->Stderr().find("serving at") != std::string::npos;
  })) << daemon->Stderr();
  // One copy serves the checks below, so the module lines have to be in the log before "serving
  // at" is.
  std::string log = daemon->Stderr();
  auto has = [&](const std::string& line) { return log.find(line) != std::string::npos; };
  EXPECT_TRUE(has("loaded module " + mods + "/vornet" + so)) << log;
  EXPECT_TRUE(has("skipped module " + mods + "/x_probe_2" + so + ": it returns no module entries"))
      << log;
  EXPECT_TRUE(
      has("skipped module " + mods + "/x_probe_3" + so + ": methods table version 0x00020000"))
      << log;
  EXPECT_TRUE(has("skipped module " + mods + "/x_probe_4" + so + ": target " + kVornet +
                  " is already taken"))
      << log;
  EXPECT_TRUE(
      has("skipped module " + mods + "/x_probe_5" + so + ": it does not export IPC_GetModules"))
      << log;
  EXPECT_TRUE(has("skipped module " + mods + "/x_probe_6" + so +
                  ": it claims 4294967295 module entries; the most is 256"))
      << log;
  EXPECT_TRUE(has("skipped module " + mods + "/x_probe_7" + so +
                  ": it claims 100000 module entries; the most is 256"))
      << log;
  // Checked up to the colon only; the reason that follows is left open.
  EXPECT_TRUE(has("skipped module " + mods + "/x_not_a_library" + so + ": ")) << log;
  EXPECT_FALSE(has("README.txt")) << log;
  EXPECT_TRUE(has("loaded module " + probe)) << log;

  // What did load serves.
  auto send = place.Run({"ipcctl", "send", kVornet, "ping"});
  EXPECT_EQ(0, send->Wait());
  EXPECT_EQ("pong\n", send->Stdout());
  auto info = place.Run({"ipcctl", "send", "{0BADF00D-1234-5678-9988-776655443322}", "info"});
  EXPECT_EQ(0, info->Wait());
  // Found at position 0 means that the output begins with this text.
  EXPECT_EQ(0u, info->Stdout().find("status=0 id=")) << info->Stdout();
  auto stop = place.Run({"ipcctl", "stop"});
  EXPECT_EQ(0, stop->Wait());
  EXPECT_EQ(0, daemon->Wait());
}

// Commands for ipcctl lock to run, from this binary so that no shell is needed.
// Marks its start and end in a file; with a socket, it ends only once someone
// stands in line for "foo" behind the lock its ipcctl holds, and says so.
KV_TEST_HELPER(mark) {
  // The stream is a temporary, closed at the end of the statement, so the mark is in the file
  // before the next step runs. Appending lets both runs share one trace.
  std::ofstream(args.at(0), std::ios::app | std::ios::binary) << "start\n";
  if (args.size() > 1) {
    std::unique_ptr<kvipc::LockSession> observer;
    // Exit codes 1 and 2 tell apart a failed connection and a waiter that never came; ipcctl ends
    // with its command's status, so the test sees them.
    if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(args.at(1)), &observer)))
      return 1;
    if (!kvtest::WaitForWaiters(*observer, "foo", 1)) return 2;
    std::ofstream(args.at(0), std::ios::app | std::ios::binary) << "the other waits\n";
  }
  std::ofstream(args.at(0), std::ios::app | std::ios::binary) << "end\n";
  return 0;
}

KV_TEST_HELPER(hold_until_file) {
  printf("held\n");
  // Output to a pipe is held back in a buffer, and the test would wait in vain for the line
  // without this.
  fflush(stdout);
  return kvtest::WaitUntil([&] { return !kvtest::ReadFile(args.at(0)).empty(); }) ? 0 : 1;
}

TEST(IpcProcessTest, IpcctlLockRunsHoldersOneAfterAnother) {
  Place place;  // no daemon: the first ipcctl starts one
  std::string trace = place.dir.path() + "/trace";
  std::vector<std::string> lock = {"ipcctl", "lock", "foo", "--"};
  // The first holds on until the second stands in line: the two runs overlap, and
  // the second's command still starts only after the first's has ended.
  std::vector<std::string> first_run = lock, second_run = lock;
  // Only the first run is given the socket, which is what makes its command wait for the second.
  for (const auto& a : kvtest::HelperArgv("mark", {trace, place.socket})) first_run.push_back(a);
  for (const auto& a : kvtest::HelperArgv("mark", {trace})) second_run.push_back(a);
  auto first = place.Run(first_run);
  // Text in the trace means that the first command is running and so its ipcctl has the lock.
  // Started sooner, the second could get the lock first, and the first would then wait for a
  // follower that had already gone.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !kvtest::ReadFile(trace).empty(); }));
  auto second = place.Run(second_run);
  EXPECT_EQ(0, first->Wait()) << first->Stderr();
  EXPECT_EQ(0, second->Wait()) << second->Stderr();
  // If the lock let both commands run at once, the second "start" could come before the first
  // "end".
  EXPECT_EQ("start\nthe other waits\nend\nstart\nend\n", kvtest::ReadFile(trace));
  EXPECT_TRUE(Exists(place.socket + ".log")) << "an auto-started daemon logs beside its socket";

  // A holder that keeps the lock until told to let go.
  std::string done = place.dir.path() + "/done";
  std::vector<std::string> hold = {"ipcctl", "lock", "foo", "--"};
  for (const auto& a : kvtest::HelperArgv("hold_until_file", {done})) hold.push_back(a);
  auto holder = place.Run(hold);
  // The command runs only under the lock, so its output proves that "foo" is taken before the next
  // two calls try for it.
  ASSERT_TRUE(holder->WaitForOutput("held\n"));
  // A command that does nothing and ends at once, should the lock be had.
  const std::string nothing = kvtest::Exe("ipcctl");
  auto nowait =
      place.Run({"ipcctl", "lock", "--verbose", "--nowait", "foo", "--", nothing, "--version"});
  EXPECT_EQ(1, nowait->Wait());
  EXPECT_EQ("", nowait->Stdout());
  EXPECT_EQ(0u, nowait->Stderr().find("ipcctl: lock 'foo' is held by pid " +
                                      std::to_string(holder->pid()) + " (thread "))
      << nowait->Stderr();
  auto timed = place.Run(
      {"ipcctl", "lock", "--verbose", "--timeout", "0.2", "foo", "--", nothing, "--version"});
  EXPECT_EQ(1, timed->Wait());
  EXPECT_EQ("", timed->Stdout());
  EXPECT_NE(std::string::npos, timed->Stderr().find("gave up waiting")) << timed->Stderr();

  auto locks = place.Run({"ipcctl", "locks"});
  EXPECT_EQ(0, locks->Wait());
  EXPECT_NE(std::string::npos, locks->Stdout().find("foo ")) << locks->Stdout();
  // The spaces on both sides make the pid match as a whole column: 123 is not found inside 51234.
  EXPECT_NE(std::string::npos, locks->Stdout().find(" " + std::to_string(holder->pid()) + " "))
      << locks->Stdout();
  std::ofstream(done) << "done";
  EXPECT_EQ(0, holder->Wait());

  std::vector<std::string> exit7 = {"ipcctl", "lock", "bar", "--"};
  for (const auto& a : kvtest::HelperArgv("exit_with", {"7"})) exit7.push_back(a);
  auto status7 = place.Run(exit7);
  EXPECT_EQ(7, status7->Wait());
  // 127 is the status shells give for a command that is not found.
  auto missing = place.Run({"ipcctl", "lock", "bar", "--", "no-such-command-of-kvtest"});
  EXPECT_EQ(127, missing->Wait());
  // 256 bytes is one more than a lock name may have, and it is reported with status 2, as other
  // bad use is.
  auto bad = place.Run({"ipcctl", "lock", std::string(256, 'n'), "--", nothing, "--version"});
  EXPECT_EQ(2, bad->Wait());
  EXPECT_NE(std::string::npos, bad->Stderr().find("1 to 255 bytes")) << bad->Stderr();

  auto stop = place.Run({"ipcctl", "stop"});
  EXPECT_EQ(0, stop->Wait()) << stop->Stderr();
  auto status = place.Run({"ipcctl", "status"});
  EXPECT_EQ(1, status->Wait());
  EXPECT_NE(std::string::npos, status->Stderr().find("no IPC daemon answers")) << status->Stderr();
  EXPECT_FALSE(place.Served()) << "status must not start a daemon";
}

KV_TEST_HELPER(exit_with) {
  return std::stoi(args.at(0));
}

TEST(IpcProcessTest, IpcctlRejectsBadUse) {
  Place place;
  const std::vector<std::vector<std::string>> cases = {
      {"ipcctl"},
      {"ipcctl", "frobnicate"},
      {"ipcctl", "send"},
      {"ipcctl", "send", "{not-an-id}", "x"},
      {"ipcctl", "send", kVornet, "a", "b"},
      {"ipcctl", "lock", "foo"},
      {"ipcctl", "lock", "foo", "--"},
      {"ipcctl", "lock", "--timeout", "soon", "foo", "--", "true"},
      {"ipcctl", "status", "extra"},
  };
  for (const auto& argv : cases) {
    auto p = place.Run(argv);
    // Each case breaks the command line in a different way, and all must give the same status and
    // the same message prefix.
    EXPECT_EQ(2, p->Wait()) << argv.size();
    EXPECT_EQ(0u, p->Stderr().find("ipcctl: ")) << p->Stderr();
  }
  // No daemon was started for this place, and "lock" can start one by itself, so this shows that
  // the arguments were refused before any connection was tried.
  EXPECT_FALSE(place.Served()) << "bad use starts no daemon";
}

// Takes a lock through its own connection, says so, and holds it until killed.
KV_TEST_HELPER(lock_and_hold) {
  std::unique_ptr<kvipc::LockSession> session;
  // The lock belongs to this process's session, so killing the process is what ends its hold. Exit
  // codes 1 and 2 mean that it never got that far.
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(args.at(0)), &session))) return 1;
  if (KV_FAILED(session->Acquire(args.at(1), true, kvtest::Within()))) return 2;
  printf("held\n");
  fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool WaitForWaiter(kvipc::LockSession& observer, const std::string& name) {
  return kvtest::WaitForWaiters(observer, name, 1);
}

TEST(IpcProcessTest, KilledHolderPassesItsLockToTheWaiter) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  Subprocess holder(kvtest::HelperArgv("lock_and_hold", {d.socket(), "victim"}));
  ASSERT_TRUE(holder.WaitForOutput("held\n"));
  // The waiter is blocked inside Acquire on another thread, so the queue is watched through a
  // session of its own.
  auto waiter = d.Session(), observer = d.Session();
  auto granted = std::async(std::launch::async,
                            [&] { return waiter->Acquire("victim", true, kvtest::Within()); });
  // Without this the holder could die before the waiter is in line, and the lock would not pass
  // from one to the other.
  ASSERT_TRUE(WaitForWaiter(*observer, "victim"));
  holder.Kill(kvtest::kSigKill);
  // The status says that the last holder died without releasing, yet it is a grant: the waiter
  // owns the lock and can release it.
  EXPECT_EQ(KV_LOCK_ABANDONED, granted.get());
  EXPECT_EQ(KV_OK, waiter->Release("victim"));
}

TEST(IpcProcessTest, KilledDaemonWithNoneToFollowLosesHeldLocksAndFailsWaits) {
  Place place;
  auto daemon = place.Run({"ipc-daemon", "--socket", place.socket, "--no-module-dir"});
  // Without modules there is no Init line to wait for, so the test polls until a connection
  // succeeds.
  ASSERT_TRUE(kvtest::WaitUntil([&] { return place.Served(); }));
  std::unique_ptr<kvipc::LockSession> holder, waiter, observer;
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(place.options(), &holder));
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(place.options(), &waiter));
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(place.options(), &observer));
  ASSERT_EQ(KV_OK, holder->Acquire("doomed", true, kvtest::Within()));
  auto waiting = std::async(std::launch::async,
                            [&] { return waiter->Acquire("doomed", true, kvtest::Within()); });
  ASSERT_TRUE(WaitForWaiter(*observer, "doomed"));
  // A thread's own session, as the lock service uses them.
  kvipc::SetThreadLockOptions(place.options());
  // The two latches fix the order between threads: the lock is taken before the daemon is killed,
  // and the release is not tried until after.
  kvtest::Latch taken, killed;
  auto thread_calls = std::async(std::launch::async, [&] {
    kvStatus acquired = kvipc::ThreadLockAcquire("own", true, kvtest::Within());
    taken.set();
    killed.wait();
    kvStatus released = kvipc::ThreadLockRelease("own");
    // The release stands in its own statement above because the order in which a call's arguments
    // are evaluated is not fixed, and the second acquire has to follow it.
    return std::make_tuple(acquired, released,
                           kvipc::ThreadLockAcquire("own", true, kvtest::Within()));
  });
  ASSERT_TRUE(taken.wait());
  daemon->Kill(kvtest::kSigKill);
  // A process ended by a signal is reported as 128 plus the signal's number, as shells do.
  EXPECT_EQ(128 + kvtest::kSigKill, daemon->Wait());
  // Nobody starts another daemon here (the sessions may not): a wait has nothing to
  // queue at, and a held lock cannot be reclaimed, so its holder hears it is lost.
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, waiting.get());
  EXPECT_EQ(LOCK_ERROR_LOST, holder->Release("doomed"));
  kvipc::LockGrant gone;
  // The loss is told by the release; after that the session no longer counts as owner and has no
  // token to give.
  EXPECT_EQ(LOCK_ERROR_NOT_OWNER, holder->Token("doomed", &gone));
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, waiter->Acquire("doomed", true, kvtest::Within()));
  killed.set();
  auto [acquired, released, again] = thread_calls.get();
  EXPECT_EQ(KV_OK, acquired);
  EXPECT_EQ(LOCK_ERROR_LOST, released);
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, again) << "no daemon to queue at";
  // The options outlive this test, so they are set back to the defaults for those that run after
  // it in this process.
  kvipc::SetThreadLockOptions({});
}

// Connects with the default options (the environment names socket and daemon)
// and prints the daemon's pid.
KV_TEST_HELPER(connect_and_report) {
  std::unique_ptr<kvipc::Connection> conn;
  std::string why;
  kvStatus s = kvipc::Connection::Open(kvipc::ConnectOptions{}, &conn, &why);
  if (KV_FAILED(s)) {
    fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  printf("%u\n", conn->daemon_pid());
  return 0;
}

TEST(IpcProcessTest, TwentyClientsStartingTogetherShareOneDaemon) {
  Place place;
  std::vector<std::unique_ptr<Subprocess>> clients;
  // All twenty are started before the first is waited for, so that they race to find no daemon.
  for (int i = 0; i < 20; ++i) {
    auto argv = kvtest::HelperArgv("connect_and_report", {});
    clients.push_back(std::make_unique<Subprocess>(argv, place.env()));
  }
  std::set<std::string> pids;
  for (auto& c : clients) {
    EXPECT_EQ(0, c->Wait()) << c->Stderr();
    // The output is the pid and nothing else, so equal text means the same daemon. The exit status
    // is checked too, because clients that all failed would also leave a single, empty entry.
    pids.insert(c->Stdout());
  }
  EXPECT_EQ(1u, pids.size()) << "every client reached the same daemon";
  std::string log = kvtest::ReadFile(place.socket + ".log");
  size_t first = log.find("serving at");
  EXPECT_NE(std::string::npos, first) << log;
  // The search goes on one character past the first match, so a second daemon's line would be
  // found.
  EXPECT_EQ(std::string::npos, log.find("serving at", first + 1)) << "exactly one daemon: " << log;
  EXPECT_EQ(std::string::npos, log.find("another daemon")) << "losers exit quietly: " << log;
  // This daemon was started by a client and no Subprocess here owns it, so it has to be asked to
  // stop.
  auto stop = place.Run({"ipcctl", "stop"});
  EXPECT_EQ(0, stop->Wait()) << stop->Stderr();
}

// Once the file named appears, connects from as many threads at once as asked
// (the environment names socket and daemon) and prints, per thread, the daemon's
// pid or why it failed.
KV_TEST_HELPER(connect_from_threads) {
  const int n = std::stoi(args.at(0));
  printf("waiting\n");
  fflush(stdout);
  if (!kvtest::WaitUntil([&] { return Exists(args.at(1)); })) return 2;
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // nothing moves under them.
  std::vector<std::string> lines(static_cast<size_t>(n));
  std::vector<std::thread> threads;
  kvtest::Latch go;
  for (int i = 0; i < n; ++i) {
    // The index is captured by value, since the loop changes i while the threads run.
    threads.emplace_back([&lines, &go, i] {
      go.wait();
      std::unique_ptr<kvipc::Connection> conn;
      std::string why;
      kvStatus s = kvipc::Connection::Open(kvipc::ConnectOptions{}, &conn, &why);
      lines[size_t(i)] =
          KV_SUCCEEDED(s) ? "daemon " + std::to_string(conn->daemon_pid()) : "failed: " + why;
    });
  }
  // Released only when every thread exists, so that they connect together instead of one by one as
  // they are created.
  go.set();
  for (auto& t : threads) t.join();
  for (const std::string& l : lines) printf("%s\n", l.c_str());
  return 0;
}

// A cold burst: ten processes of 25 threads find no daemon at once. One daemon
// starts, the others wait for it, and every thread is served by that one.
TEST(IpcProcessTest, ColdBurstOfProcessesAndThreadsIsServedByOneDaemon) {
  constexpr int kProcesses = 10, kThreads = 25;
  Place place;
  const std::string go = place.dir.path() + "/go";
  std::vector<std::unique_ptr<Subprocess>> clients;
  for (int i = 0; i < kProcesses; ++i)
    clients.push_back(std::make_unique<Subprocess>(
        kvtest::HelperArgv("connect_from_threads", {std::to_string(kThreads), go}), place.env()));
  // Every process must be up and watching for the file before it is written, or the early ones
  // would start the daemon for the rest.
  for (auto& c : clients) ASSERT_TRUE(c->WaitForOutput("waiting")) << c->Stderr();
  std::ofstream(go) << "go\n";
  std::map<std::string, int> answers;
  for (auto& c : clients) {
    EXPECT_EQ(0, c->Wait(std::chrono::seconds(120))) << c->Stderr();
    // The "waiting" line is dropped, which leaves one line per thread; equal lines are counted
    // together.
    for (const std::string& line : kvtest::SplitLines(kvtest::PlainLineEnds(c->Stdout())))
      if (line != "waiting") ++answers[line];
  }
  ASSERT_EQ(1u, answers.size()) << "every thread reached the same daemon: " << [&] {
    std::string all;
    for (const auto& [line, count] : answers) all += std::to_string(count) + " x " + line + "\n";
    return all;
  }();
  // 10 processes of 25 threads make 250 answers, so a thread that printed nothing is noticed as
  // well.
  EXPECT_EQ(kProcesses * kThreads, answers.begin()->second);
  // One shared answer could also be the same failure 250 times; the prefix rules that out.
  EXPECT_EQ(0u, answers.begin()->first.rfind("daemon ", 0)) << answers.begin()->first;
  auto stop = place.Run({"ipcctl", "stop"});
  EXPECT_EQ(0, stop->Wait()) << stop->Stderr();
}

TEST(IpcProcessTest, AutoStartedDaemonDetachesLogsAndExitsWhenIdle) {
  Place place;
  // The idle time is given in seconds: 1 here appears as 1000 ms in the log.
  auto start = place.Run({"ipc-daemon", "--auto", "--idle-exit", "1", "--socket", place.socket});
  EXPECT_EQ(0, start->Wait()) << "the starter returns once the daemon serves; it goes on";
  // Asked once, without polling, because the starter promises a daemon that already serves when it
  // returns.
  EXPECT_TRUE(place.Served()) << "served by the time the starter returned: "
                              << kvtest::ReadFile(place.socket + ".log");
  // With no clients left it goes away by itself.
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    // The log is watched rather than Served(), whose probes would themselves be clients of a
    // daemon that is to see none.
    return kvtest::ReadFile(place.socket + ".log").find("no clients for 1000 ms; exiting") !=
           std::string::npos;
  })) << kvtest::ReadFile(place.socket + ".log");
  // The line is logged before the daemon is gone, so its end is polled for.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return !place.Served(); }));
}

}  // namespace
