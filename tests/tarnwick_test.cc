// Tarnwick: its tagged log and random delay, its command line, its child lock
// test, and whole runs of the real program against a real daemon.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "child_test.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "log.h"
#include "tarnwick.h"
#include "tagged_lines.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

using Line = kvtest::TaggedLine;
std::vector<Line> Parse(const std::string& out) { return kvtest::ParseTagged(out); }

TEST(LogMsgTest, CutsALongMessageAt511CharactersWithItsLineEnd) {
  std::string message(600, 'x');
  std::string out = kvtest::CaptureStdout([&] { LogMsg("%s\n", message.c_str()); });
  ASSERT_EQ(511u, out.size());
  EXPECT_EQ('x', out.back()) << "the line end went with the cut";
  // A message that just fits keeps its line end.
  size_t tag = kvtest::CaptureStdout([] { LogMsg("\n"); }).size() - 1;
  std::string fits(511 - tag - 1, 'y');
  out = kvtest::CaptureStdout([&] { LogMsg("%s\n", fits.c_str()); });
  ASSERT_EQ(511u, out.size());
  EXPECT_EQ('\n', out.back());
}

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

TEST(RandomSleepTest, ScalesBothEndsOntoTheBounds) {
  const struct {
    int r;
    uint32_t span, expect;
  } cases[] = {
      {0, 0, 0},     {32766, 0, 0},     {32767, 0, 0},     {0, 100, 0},   {32766, 100, 99},
      {32767, 100, 100}, {0, 500, 0}, {32766, 500, 499}, {32767, 500, 500}, {16384, 100, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expect, RandomDelaySpan(c.r, c.span)) << c.r << " " << c.span;
}

int gDraws = 0;
int TopValue() {
  ++gDraws;
  return 32767;
}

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

TEST(CommandLineTest, ChoosesRoleAndCount) {
  const struct {
    std::vector<std::string> args;
    bool child;
    int32_t count;
  } cases[] = {
      {{}, false, 10},          {{"-child"}, true, 0},  {{"-3"}, false, 3},
      {{"-5x"}, false, 5},      {{"7"}, false, 10},     {{"-0"}, false, 0},
      {{"-"}, false, 0},        {{"-abc"}, false, 0},   {{"-Child"}, false, 0},
      {{"--3"}, false, -3},     {{"- 4"}, false, 4},    {{"-+6"}, false, 6},
      {{"-3", "-child"}, false, 3},  // only the first argument counts
      {{"-99999999999"}, false, INT32_MAX}, {{"--99999999999"}, false, INT32_MIN},
  };
  for (const auto& c : cases) {
    std::vector<std::string> storage = {"Tarnwick"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    TarnwickRole role = ChooseRole(int(storage.size()), argv.data());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(c.child, role.child) << what;
    if (!c.child) {
      EXPECT_EQ(c.count, role.count) << what;
    }
  }
  // Inside the int32 range the count is exactly atoi's.
  for (const char* text : {"0", "12", "-12", "  +7x", "2147483647", "-2147483648", "abc", "\t9"})
    EXPECT_EQ(atoi(text), ClampedAtoi(text)) << text;
}

TEST(ChildTestTest, WorkerWithoutALockServiceReportsAFailedAcquire) {
  SetRandomSourceForTest([] { return 0; });
  ASSERT_EQ(nullptr, gLockService);
  std::string out = kvtest::CaptureStdout([] { TestThread(const_cast<char*>("foopy")); });
  SetRandomSourceForTest(nullptr);
  std::vector<Line> lines = Parse(out);
  ASSERT_EQ(3u, lines.size()) << out;
  EXPECT_EQ("entering TestThread [lock=foopy]", lines[0].text);
  EXPECT_EQ("failed to acquire lock [rv=80460013]", lines[1].text);
  EXPECT_EQ("exiting TestThread [lock=foopy rv=80460013]", lines[2].text);
}

TEST(ChildTestTest, DoTestWithoutTheRuntimeReturnsTheLookupFailureSilently) {
  kvStatus rv = KV_OK;
  std::string out = kvtest::CaptureStdout([&] { rv = DoTest(); });
  EXPECT_EQ(KV_ERROR_NOT_INITIALIZED, rv);
  EXPECT_EQ("", out);
}

DVThread* FailForTest(DVThreadType type, void (*start)(void*), void* arg, DVThreadPriority p,
                      DVThreadScope s, DVThreadState st, uint32_t stack) {
  if (std::string(static_cast<const char*>(arg)) == "test") return nullptr;
  return DV_CreateThread(type, start, arg, p, s, st, stack);
}

TEST(ChildTestTest, WorkerThatCannotStartLeavesTheOthersJoined) {
  kvipc::DaemonOptions quiet;  // no plug-ins: their lines would mix with the workers'
  quiet.load_module_dir = false;
  kvtest::InProcessDaemon d(quiet);
  ASSERT_TRUE(d.ok()) << d.why();
  ASSERT_EQ(KV_OK, KV_InitOrrimax2(nullptr, nullptr, nullptr));
  SetRandomSourceForTest([] { return 0; });
  gCreateWorkerThread = FailForTest;
  kvStatus rv = KV_ERROR_FAILURE;
  std::string out = kvtest::CaptureStdout([&] { rv = DoTest(); });
  gCreateWorkerThread = DV_CreateThread;
  SetRandomSourceForTest(nullptr);
  KV_ShutdownOrrimax(nullptr);
  EXPECT_EQ(KV_OK, rv);
  EXPECT_EQ(nullptr, gLockService);
  std::vector<Line> lines = Parse(out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("joined with all threads; exiting DoTest", lines.back().text);
  std::multiset<std::string> texts;
  for (const Line& l : lines) texts.insert(l.text);
  EXPECT_EQ(1u, texts.count("failed to start TestThread [lock=test]")) << out;
  for (const char* name : {"foopy", "1", "xyz", "quov4ever"})
    EXPECT_EQ(1u, texts.count(std::string("exiting TestThread [lock=") + name + " rv=0]")) << out;
  EXPECT_EQ(0u, texts.count("exiting TestThread [lock=test rv=0]"));
  EXPECT_EQ(4u + 4u + 2u, lines.size()) << out;
}

}  // namespace
