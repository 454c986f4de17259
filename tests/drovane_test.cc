/*
 * Checks the process, thread, time and print calls of drovane.h directly, with no daemon involved.
 * The process tests run this same test binary again as a helper and read its exit code back
 * through DV_WaitProcess. The thread tests share ProbeMain: a thread stores its handle in a
 * ThreadProbe, then sets a latch, and the test reads the handle once it has waited on that latch
 * or joined. Probes live on the test's stack, so the threads have to be done with them before the
 * test returns.
 */
#include "drovane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

// args holds what follows the helper's name, so "--helper exit_with 3" makes the child exit with
// 3.
KV_TEST_HELPER(exit_with) {
  return std::stoi(args.at(0));
}

TEST(DrovaneProcessTest, StartsRelativePathAndReportsExitCode) {
  // The program is named relative to the current directory, as Tarnwick does.
  std::string self = kvtest::SelfPath();
  // Either separator may come last in a Windows path. "/out/bin/tests" splits into the directory
  // "/out/bin" and the program "./tests".
  size_t slash = self.find_last_of("/\\");
  std::string dir = self.substr(0, slash);
  std::string base = "./" + self.substr(slash + 1);
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
  ASSERT_EQ(0, chdir(dir.c_str()));
  std::string helper = "--helper", name = "exit_with", code = "3";
  char* argv[] = {base.data(), helper.data(), name.data(), code.data(), nullptr};
  DVProcess* p = DV_CreateProcess(base.c_str(), argv, nullptr, nullptr);
  // The current directory belongs to the whole process, so it is restored before a failed check on
  // p can leave the test.
  ASSERT_EQ(0, chdir(cwd));
  ASSERT_NE(nullptr, p);
  int32_t exit_code = -1;
  EXPECT_EQ(KV_OK, DV_WaitProcess(p, &exit_code));
  EXPECT_EQ(3, exit_code);
}

TEST(DrovaneProcessTest, MissingProgramGivesNullAndWaitFails) {
  char prog[] = "./no-such-program-here";
  char* argv[] = {prog, nullptr};
  DVProcess* p = DV_CreateProcess(prog, argv, nullptr, nullptr);
  EXPECT_EQ(nullptr, p);
  // 42 is a marker: a failed wait must leave the caller's exit code untouched.
  int32_t exit_code = 42;
  EXPECT_EQ(DV_ERROR_NO_PROCESS, DV_WaitProcess(p, &exit_code));
  EXPECT_EQ(42, exit_code);
}

// A thread that records its own handle, says so, and (when given a release
// latch) stays alive until released.
struct ThreadProbe {
  std::atomic<int> ran{0};
  std::atomic<DVThread*> seen_handle{nullptr};
  kvtest::Latch seen;
  // Not owned; null lets the thread run straight through.
  kvtest::Latch* release = nullptr;
};

void ProbeMain(void* arg) {
  auto* probe = static_cast<ThreadProbe*>(arg);
  // The handle is stored before the latch is set, so whoever waited on seen reads the final value.
  probe->seen_handle = DV_GetCurrentThread();
  probe->seen.set();
  if (probe->release != nullptr) probe->release->wait();
  // Set last: once ran is 1, the thread no longer touches the probe.
  probe->ran = 1;
}

TEST(DrovaneThreadTest, CreateJoinAndOwnHandle) {
  ThreadProbe probe;
  DVThread* t = DV_CreateThread(DV_USER_THREAD, ProbeMain, &probe, DV_PRIORITY_NORMAL,
                                DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0);
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(KV_OK, DV_JoinThread(t));
  EXPECT_EQ(1, probe.ran.load());
  EXPECT_EQ(t, probe.seen_handle) << "a Drovane thread sees the handle its creator got";
  EXPECT_EQ(DV_ERROR_NO_THREAD, DV_JoinThread(nullptr));
  EXPECT_EQ(DV_ERROR_NO_THREAD, DV_JoinThread(DV_GetCurrentThread()));
  EXPECT_EQ(nullptr, DV_CreateThread(DV_USER_THREAD, nullptr, nullptr, DV_PRIORITY_NORMAL,
                                     DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0));
}

TEST(DrovaneThreadTest, LiveThreadsNeverShareAHandle) {
  // Main thread, Drovane threads and foreign threads, all alive at once.
  constexpr int kEach = 8;
  // Holds every thread alive until the handles are compared; a finished thread's handle might
  // otherwise be given out again.
  kvtest::Latch release;
  ThreadProbe probes[kEach];
  DVThread* threads[kEach];
  for (int i = 0; i < kEach; ++i) {
    probes[i].release = &release;
    threads[i] = DV_CreateThread(DV_USER_THREAD, ProbeMain, &probes[i], DV_PRIORITY_NORMAL,
                                 DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0);
    ASSERT_NE(nullptr, threads[i]);
  }
  ThreadProbe foreign_probes[kEach];
  std::thread foreign[kEach];
  std::atomic<bool> stable[kEach];
  for (int i = 0; i < kEach; ++i) {
    foreign_probes[i].release = &release;
    foreign[i] = std::thread([&, i] {
      ProbeMain(&foreign_probes[i]);
      // Runs after the release, so it compares a second lookup with the one stored earlier.
      stable[i] = foreign_probes[i].seen_handle.load() == DV_GetCurrentThread();
    });
  }
  std::set<DVThread*> handles = {DV_GetCurrentThread()};
  for (int i = 0; i < kEach; ++i) {
    ASSERT_TRUE(probes[i].seen.wait());
    ASSERT_TRUE(foreign_probes[i].seen.wait());
    handles.insert(probes[i].seen_handle);
    handles.insert(foreign_probes[i].seen_handle);
  }
  // The main thread plus eight of each kind: 17 different handles.
  EXPECT_EQ(size_t(1 + 2 * kEach), handles.size());
  // Must come before the joins, which would otherwise wait on threads still held by the latch.
  release.set();
  for (auto& f : foreign) f.join();
  for (auto& s : stable) EXPECT_TRUE(s.load()) << "a thread's handle stays the same";
  for (auto* t : threads) EXPECT_EQ(KV_OK, DV_JoinThread(t));
}

TEST(DrovaneThreadTest, UnjoinableThreadRunsAndCannotBeJoined) {
  kvtest::Latch release;
  ThreadProbe probe;
  probe.release = &release;
  DVThread* t = DV_CreateThread(DV_USER_THREAD, ProbeMain, &probe, DV_PRIORITY_NORMAL,
                                DV_GLOBAL_THREAD, DV_UNJOINABLE_THREAD, 0);
  ASSERT_NE(nullptr, t);
  // The thread is still held by the latch, so the refusal comes from its kind and not from its
  // having ended.
  EXPECT_EQ(DV_ERROR_NO_THREAD, DV_JoinThread(t));
  release.set();
  // With no join possible, polling ran is how the test knows the probe may go out of scope.
  EXPECT_TRUE(kvtest::WaitUntil([&] { return probe.ran.load() == 1; }));
}

TEST(DrovaneTimeTest, SleepsAtLeastTheInterval) {
  EXPECT_EQ(1000u, DV_SecondsToInterval(1));
  // A thousand times this would overflow 32 bits; the result stays at the maximum instead of
  // wrapping.
  EXPECT_EQ(UINT32_MAX, DV_SecondsToInterval(UINT32_MAX));
  for (uint32_t ms : {0u, 1u, 30u, 120u}) {
    auto start = std::chrono::steady_clock::now();
    DV_Sleep(DV_MillisecondsToInterval(ms));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(ms)) << ms;
  }
}

TEST(DrovanePrintTest, StoresAtMostSizeMinusOneAndReturnsStoredCount) {
  // The count is what was stored, unlike standard snprintf: size 6 keeps "abc-4" and returns 5,
  // not the full length 6.
  const struct {
    uint32_t size;
    const char* expect;
    uint32_t count;
  } cases[] = {
      {1, "", 0},       {2, "a", 1},      {6, "abc-4", 5},
      {7, "abc-42", 6}, {8, "abc-42", 6}, {63, "abc-42", 6},
  };
  for (const auto& c : cases) {
    char buf[64];
    // The fill makes a write past the end visible at buf[size]; the largest size is 63, so that
    // byte is still inside the buffer.
    memset(buf, 'Z', sizeof(buf));
    uint32_t n = DV_snprintf(buf, c.size, "abc%s%d", "-", 42);
    EXPECT_EQ(c.count, n) << c.size;
    EXPECT_STREQ(c.expect, buf) << c.size;
    EXPECT_EQ('Z', buf[c.size]) << "wrote past size " << c.size;
  }
  char untouched = 'Z';
  // With size 0 there is no room even for the terminator, so nothing is written.
  EXPECT_EQ(0u, DV_snprintf(&untouched, 0, "abc"));
  EXPECT_EQ('Z', untouched);

  char buf[32];
  EXPECT_EQ(10u, DV_snprintf(buf, sizeof(buf), "%u:%x:%s", 42u, 0xbeefu, "ok"));
  EXPECT_STREQ("42:beef:ok", buf);
}

}  // namespace
