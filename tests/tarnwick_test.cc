// Tarnwick: its tagged log and random delay, its command line, its child lock
// test, and whole runs of the real program against a real daemon.

#include "tarnwick.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "child_test.h"
#include "component.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "log.h"
#include "subprocess.h"
#include "tagged_lines.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

using Line = kvtest::TaggedLine;
std::vector<Line> Parse(const std::string& out) {
  return kvtest::ParseTagged(out);
}

// The limit covers the whole line, tag included, so 600 x's cannot fit and the line end is lost
// with the tail.
TEST(LogMsgTest, CutsALongMessageAt511CharactersWithItsLineEnd) {
  std::string message(600, 'x');
  std::string out = kvtest::CaptureStdout([&] { LogMsg("%s\n", message.c_str()); });
  ASSERT_EQ(511u, out.size());
  EXPECT_EQ('x', out.back()) << "the line end went with the cut";
  // A message that just fits keeps its line end.
  size_t tag = kvtest::CaptureStdout([] { LogMsg("\n"); }).size() - 1;
  // An empty message measures the tag, whose width depends on the process and thread. With a
  // 24-character tag this gives 486 y's, and 24 + 486 + 1 for the line end is exactly 511.
  std::string fits(511 - tag - 1, 'y');
  out = kvtest::CaptureStdout([&] { LogMsg("%s\n", fits.c_str()); });
  ASSERT_EQ(511u, out.size());
  EXPECT_EQ('\n', out.back());
}

// The third line comes from a second thread that is joined inside the capture, so its output is
// complete before it is read. The first thread is still alive then, so the two cannot share a
// thread object and the tags must differ.
TEST(LogMsgTest, ThreadsDifferOnlyInTheThreadPart) {
  std::string out = kvtest::CaptureStdout([] {
    LogMsg("same\n");
    LogMsg("same\n");
    std::thread([] { LogMsg("same\n"); }).join();
  });
  std::vector<Line> lines = Parse(out);
  ASSERT_EQ(3u, lines.size()) << out;
  EXPECT_EQ(lines[0].pid, lines[2].pid);
  EXPECT_EQ(std::to_string(CurrentProcessId()), lines[0].pid);
  EXPECT_EQ(lines[0].thread, lines[1].thread) << "one thread, one tag";
  EXPECT_NE(lines[0].thread, lines[2].thread);
  for (const Line& l : lines) EXPECT_EQ("same", l.text);
}

// The expected values follow r * span / 32767 rounded down: 32766 * 100 / 32767 is 99.99 and gives
// 99, while 16384 * 100 / 32767 is just over 50 and gives 50. Only r = 32767 reaches the full
// span.
TEST(RandomSleepTest, ScalesBothEndsOntoTheBounds) {
  const struct {
    int r;
    uint32_t span, expect;
  } cases[] = {
      {0, 0, 0},         {32766, 0, 0}, {32767, 0, 0},     {0, 100, 0},       {32766, 100, 99},
      {32767, 100, 100}, {0, 500, 0},   {32766, 500, 499}, {32767, 500, 500}, {16384, 100, 50},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.expect, RandomDelaySpan(c.r, c.span)) << c.r << " " << c.span;
}

// Counts the draws made through TopValue, so a test can tell that a draw took place even when its
// value could not change the delay.
int gDraws = 0;
int TopValue() {
  ++gDraws;
  return 32767;
}

// With the top value drawn each time, the delays are 20 ms and 40 ms, hence the 60 ms minimum.
// Only a lower bound is checked, since a sleep may overrun on a busy machine. The draw count of 2
// shows that equal bounds do not skip the draw.
TEST(RandomSleepTest, DrawsEvenForEqualBoundsAndSleepsTheDelay) {
  SetRandomSourceForTest(TopValue);
  gDraws = 0;
  auto start = std::chrono::steady_clock::now();
  RandomSleep(20, 20);
  RandomSleep(10, 40);  // r = 32767 gives hi exactly
  auto elapsed = std::chrono::steady_clock::now() - start;
  SetRandomSourceForTest(nullptr);
  EXPECT_EQ(2, gDraws);
  EXPECT_GE(elapsed, std::chrono::milliseconds(60));
}

// The number is read from what follows the first dash: "--3" leaves "-3" and gives -3, "-abc"
// leaves no digits and gives 0. An argument without a dash, such as "7", keeps the default of 10.
// Values outside int32 stop at its limits instead of wrapping.
TEST(CommandLineTest, ChoosesRoleAndCount) {
  const struct {
    std::vector<std::string> args;
    bool child;
    int32_t count;
  } cases[] = {
      {{}, false, 10},
      {{"-child"}, true, 0},
      {{"-3"}, false, 3},
      {{"-5x"}, false, 5},
      {{"7"}, false, 10},
      {{"-0"}, false, 0},
      {{"-"}, false, 0},
      {{"-abc"}, false, 0},
      {{"-Child"}, false, 0},
      {{"--3"}, false, -3},
      {{"- 4"}, false, 4},
      {{"-+6"}, false, 6},
      {{"-3", "-child"}, false, 3},  // only the first argument counts
      {{"-99999999999"}, false, INT32_MAX},
      {{"--99999999999"}, false, INT32_MIN},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = {"Tarnwick"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    // The pointers are taken only once storage has stopped growing, because a reallocation would
    // move the strings and leave them dangling. The closing null pointer matches what main
    // receives.
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    TarnwickRole role = ChooseRole(int(storage.size()), argv.data());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(c.child, role.child) << what;
    // The count has no meaning for the child role, so it is not compared there.
    if (!c.child) {
      EXPECT_EQ(c.count, role.count) << what;
    }
  }
  // Inside the int32 range the count is exactly atoi's.
  for (const char* text : {"0", "12", "-12", "  +7x", "2147483647", "-2147483648", "abc", "\t9"})
    EXPECT_EQ(atoi(text), ClampedAtoi(text)) << text;
}

// Calls the worker body directly on the test's own thread. Three lines and no more show that a
// failed acquire is not followed by a release attempt that reports its own failure, and the exit
// line still carries the acquire's status.
TEST(ChildTestTest, WorkerWithoutALockServiceReportsAFailedAcquire) {
  SetRandomSourceForTest([] { return 0; });
  // The case depends on no earlier test having left a lock service behind in this global.
  ASSERT_EQ(nullptr, gLockService);
  std::string out = kvtest::CaptureStdout([] { TestThread(const_cast<char*>("foopy")); });
  SetRandomSourceForTest(nullptr);
  std::vector<Line> lines = Parse(out);
  ASSERT_EQ(3u, lines.size()) << out;
  EXPECT_EQ("entering TestThread [lock=foopy]", lines[0].text);
  EXPECT_EQ("failed to acquire lock [rv=80460013]", lines[1].text);
  EXPECT_EQ("exiting TestThread [lock=foopy rv=80460013]", lines[2].text);
}

// rv starts as KV_OK so that the expected failure can only come from DoTest. The empty output
// shows that it gives up before its first log line.
TEST(ChildTestTest, DoTestWithoutTheRuntimeReturnsTheLookupFailureSilently) {
  kvStatus rv = KV_OK;
  std::string out = kvtest::CaptureStdout([&] { rv = DoTest(); });
  EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, rv);
  EXPECT_EQ("", out);
}

// Stands in for DV_CreateThread through gCreateWorkerThread, so it must keep the same signature.
// The worker's argument is its lock name as a C string; the worker for "test" gets a null thread
// and the others are really started.
DVThread* FailForTest(DVThreadType type, void (*start)(void*), void* arg, DVThreadPriority p,
                      DVThreadScope s, DVThreadState st, uint32_t stack) {
  if (std::string(static_cast<const char*>(arg)) == "test") return nullptr;
  return DV_CreateThread(type, start, arg, p, s, st, stack);
}

// Uses a real daemon and runtime, with one worker refused. The daemon must be up before the
// workers ask for locks. DoTest still returns KV_OK, so a worker that cannot start is only logged.
TEST(ChildTestTest, WorkerThatCannotStartLeavesTheOthersJoined) {
  kvipc::DaemonOptions quiet;  // no plug-ins: their lines would mix with the workers'
  quiet.load_module_dir = false;
  kvtest::InProcessDaemon d(quiet);
  ASSERT_TRUE(d.ok()) << d.why();
  ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, nullptr, nullptr));
  SetRandomSourceForTest([] { return 0; });
  gCreateWorkerThread = FailForTest;
  kvStatus rv = KV_ERROR_NOT_AVAILABLE;
  std::string out = kvtest::CaptureStdout([&] { rv = DoTest(); });
  // Both hooks are put back before any check runs, so a failed check cannot leave them set for
  // later tests.
  gCreateWorkerThread = DV_CreateThread;
  SetRandomSourceForTest(nullptr);
  KV_ShutdownOrrimax(nullptr);
  EXPECT_EQ(KV_OK, rv);
  EXPECT_EQ(nullptr, gLockService);
  std::vector<Line> lines = Parse(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("joined with all threads; exiting DoTest", lines.back().text);
  // The workers' lines interleave in no fixed order, so they are counted by text rather than by
  // position; only the joined line has a fixed place, at the end.
  std::multiset<std::string> texts;
  for (const Line& l : lines) texts.insert(l.text);
  EXPECT_EQ(1u, texts.count("failed to start TestThread [lock=test]")) << out;
  for (const char* name : {"foopy", "1", "xyz", "quov4ever"})
    EXPECT_EQ(1u, texts.count(std::string("exiting TestThread [lock=") + name + " rv=0]")) << out;
  EXPECT_EQ(0u, texts.count("exiting TestThread [lock=test rv=0]"));
  // Four entering lines, four exiting lines, one failure to start and one joined line make ten. An
  // unexpected acquire or release failure would raise the count.
  EXPECT_EQ(4u + 4u + 2u, lines.size()) << out;
}

// Compares with literal text because the fakes below are registered under the contract constants
// themselves, which would hide a changed value.
TEST(ChildTestTest, ContractAndInterfaceIdsAreTheAgreedOnes) {
  EXPECT_STREQ("@orrimax.invalid/event-queue-service;1", KV_EVENT_QUEUE_SERVICE_CONTRACTID);
  EXPECT_STREQ("@orrimax.invalid/ipc/lock-service;1", KV_LOCK_SERVICE_CONTRACTID);
  char text[kKvIDTextLength + 1];
  KV_FormatID(EventQueueService::kIID, text);
  EXPECT_STREQ("{A6CF90DC-15B3-11D2-932E-00805F8ADD32}", text);
  KV_FormatID(LockService::kIID, text);
  EXPECT_STREQ("{9F6DBE15-D851-4B00-912A-5AC0BE88A409}", text);
}

// Fakes of the two services in the runtime's place. Each notes when the reference
// it lent out is given back: its count falls back to the one the runtime (or, for
// the queue, the service) keeps.
struct FakeWorld {
  // Returned by the fake CreateThreadEventQueue; slot10 below plays the same part for
  // GetThreadEventQueue, and a failure there also keeps the queue from being lent.
  kvStatus slot4 = KV_OK;
  kvStatus slot10 = KV_OK;
  // Read through a pointer at each QueryInterface call, so assigning a new gWorld changes what the
  // fakes answer at once.
  bool queue_service_found = true;
  bool lock_service_found = true;
  kvStatus release_status = KV_OK;
  // Names in the order the references came back, which is what the tests on release order compare.
  std::vector<std::string> given_back;
} gWorld;

// The count starts at 1 for the keeper's reference. Lend takes it to 2 and sets lent_; the Release
// that brings it back to 1 records the name and clears the mark, so later releases add no second
// entry. Nothing is deleted at zero, since the fakes are globals.
template <class Interface>
class Fake : public Interface {
 public:
  explicit Fake(const char* name, bool* found) : name_(name), found_(found) {}
  kvStatus QueryInterface(const kvID& iid, void** result) override {
    *result = nullptr;
    // A null found_ means the fake is always present. Only the interface's own ID is answered, and
    // a refusal lends nothing, so it leaves no entry in given_back.
    if ((found_ != nullptr && !*found_) || !(iid == Interface::kIID)) return KV_ERROR_NO_INTERFACE;
    Lend();
    *result = static_cast<Interface*>(this);
    return KV_OK;
  }
  // Leaves lent_ alone, so an AddRef and Release pair outside a loan is not recorded.
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    if (--refs_ == 1 && lent_) {
      gWorld.given_back.push_back(name_);
      lent_ = false;
    }
    return refs_;
  }
  void Lend() {
    AddRef();
    lent_ = true;
  }
  // The fakes outlive each run, so the count and mark left by the previous one must be cleared
  // before the next.
  void Reset() { refs_ = 1, lent_ = false; }

 private:
  const char* name_;
  bool* found_;
  uint32_t refs_ = 1;
  bool lent_ = false;
};

// Exists to be lent and given back. Its methods report success without touching their out
// parameters, so a caller must not rely on the values.
class FakeQueue final : public Fake<EventQueue> {
 public:
  FakeQueue() : Fake("queue", nullptr) {}
  kvStatus PostEvent(kvEventFunc, void*) override { return KV_OK; }
  kvStatus ProcessPendingEvents(uint32_t*) override { return KV_OK; }
  kvStatus IsOnCurrentThread(bool*) override { return KV_OK; }
  kvStatus GetPendingEventCount(uint32_t*) override { return KV_OK; }
} gFakeQueue;

class FakeQueueService final : public Fake<EventQueueService> {
 public:
  FakeQueueService() : Fake("queue service", &gWorld.queue_service_found) {}
  kvStatus HasThreadEventQueue(DVThread*, bool*) override { return KV_OK; }
  kvStatus CreateThreadEventQueue() override { return gWorld.slot4; }
  kvStatus DestroyThreadEventQueue() override { return KV_OK; }
  kvStatus PostEventToThread(DVThread*, kvEventFunc, void*) override { return KV_OK; }
  kvStatus ProcessPendingEvents(uint32_t*) override { return KV_OK; }
  kvStatus GetEventQueueCount(uint32_t*) override { return KV_OK; }
  kvStatus WaitForEvent(DVInterval, bool*) override { return KV_OK; }
  kvStatus GetThreadEventQueue(DVThread*, kvCOMPtr<EventQueue>* result) override {
    if (KV_FAILED(gWorld.slot10)) return gWorld.slot10;
    // Lend adds the reference that assign_assuming_AddRef then takes over without adding another.
    // Without it the holder's release would drop the keeper's count and "queue" would never be
    // recorded.
    gFakeQueue.Lend();
    result->assign_assuming_AddRef(&gFakeQueue);
    return KV_OK;
  }
} gFakeQueueService;

// Grants every acquire at once and keeps no owner, so workers may hold the same name together; it
// tests status reporting, not exclusion.
class FakeLockService final : public Fake<LockService> {
 public:
  FakeLockService() : Fake("lock service", &gWorld.lock_service_found) {}
  kvStatus AcquireLock(const char*, uint32_t) override { return KV_OK; }
  kvStatus ReleaseLock(const char*) override { return gWorld.release_status; }
} gFakeLockService;

// DoTest against the fakes: its status, its lines and the references it gave back.
struct FakeRun {
  kvStatus status;
  std::vector<Line> lines;
  std::vector<std::string> given_back;
};
// Order matters here: the world and counts are set before the factories can hand out a fake, the
// factories are in place before the runtime starts, and the earlier factories return only after it
// has shut down.
FakeRun RunDoTestWithFakes(const FakeWorld& world) {
  gWorld = world;
  gFakeQueue.Reset();
  gFakeQueueService.Reset();
  gFakeLockService.Reset();
  // The factory adds no reference: the fake's starting count of 1 serves as the one the runtime
  // keeps. The earlier factory is returned so that it can be restored.
  auto queue_factory = orrimax::SetServiceFactoryForTest(KV_EVENT_QUEUE_SERVICE_CONTRACTID, [] {
    return static_cast<kvISupports*>(&gFakeQueueService);
  });
  auto lock_factory = orrimax::SetServiceFactoryForTest(
      KV_LOCK_SERVICE_CONTRACTID, [] { return static_cast<kvISupports*>(&gFakeLockService); });
  KV_InitOrrimax2(nullptr, nullptr, nullptr);
  SetRandomSourceForTest([] { return 0; });
  FakeRun run{};
  std::string out = kvtest::CaptureStdout([&] { run.status = DoTest(); });
  run.given_back = gWorld.given_back;  // before the runtime drops its own
  SetRandomSourceForTest(nullptr);
  KV_ShutdownOrrimax(nullptr);
  orrimax::SetServiceFactoryForTest(KV_EVENT_QUEUE_SERVICE_CONTRACTID, queue_factory);
  orrimax::SetServiceFactoryForTest(KV_LOCK_SERVICE_CONTRACTID, lock_factory);
  run.lines = Parse(out);
  return run;
}

// Each case stops DoTest one step later. A service that is not found was never lent, so nothing
// comes back; when either queue call fails, only the queue service is held.
TEST(ChildTestTest, EarlyReturnsGiveBackWhatIsHeldLatestFirst) {
  const struct {
    const char* what;
    FakeWorld world;
    kvStatus status;
    std::vector<std::string> given_back;
  } cases[] = {
      {"no event-queue service", {.queue_service_found = false}, KV_ERROR_NO_INTERFACE, {}},
      {"slot 4 fails", {.slot4 = KV_ERROR_WRONG_THREAD}, KV_ERROR_WRONG_THREAD, {"queue service"}},
      {"slot 10 fails",
       {.slot10 = KV_ERROR_NOT_AVAILABLE},
       KV_ERROR_NOT_AVAILABLE,
       {"queue service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRun run = RunDoTestWithFakes(c.world);
    EXPECT_EQ(c.status, run.status);
    EXPECT_TRUE(run.lines.empty()) << "an early return logs nothing and starts no worker";
    EXPECT_EQ(c.given_back, run.given_back);
  }
}

// A failed release changes the worker's lines but not DoTest's own result, which stays KV_OK.
TEST(ChildTestTest, ExitLineShowsTheLastLockCallInLowerCaseHex) {
  // The acquire succeeds and the release fails with a status that has letters in
  // hex: each worker's exit line carries the release's status.
  FakeRun run = RunDoTestWithFakes({.release_status = IPC_ERROR_PEER});
  EXPECT_EQ(KV_OK, run.status);
  std::multiset<std::string> texts;
  for (const Line& l : run.lines) texts.insert(l.text);
  for (const char* name : {"foopy", "test", "1", "xyz", "quov4ever"})
    EXPECT_EQ(1u, texts.count(std::string("exiting TestThread [lock=") + name + " rv=8046003a]"))
        << name;
  EXPECT_EQ(5u, texts.count("failed to release lock [rv=8046003a]"));
  EXPECT_EQ((std::vector<std::string>{"lock service", "queue", "queue service"}), run.given_back)
      << "the three references go back latest first";
}

// Unlike a missing event-queue service, a missing lock service does not end DoTest early: all five
// workers run and fail. It was never lent, so only the queue and its service are given back.
TEST(ChildTestTest, MissingLockServiceFailsEachAcquireAndStillJoins) {
  FakeRun run = RunDoTestWithFakes({.lock_service_found = false});
  EXPECT_EQ(KV_OK, run.status);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ("joined with all threads; exiting DoTest", run.lines.back().text);
  std::multiset<std::string> texts;
  for (const Line& l : run.lines) texts.insert(l.text);
  EXPECT_EQ(5u, texts.count("failed to acquire lock [rv=80460013]"));
  EXPECT_EQ((std::vector<std::string>{"queue", "queue service"}), run.given_back);
}

}  // namespace
