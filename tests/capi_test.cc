// The C API through the shared library, against a real daemon: the C99 story,
// the statuses, a holder that dies, an interrupted wait, the daemon found from
// the library's folder.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capi_shared_story.h"
#include "ipc_fixture.h"
#include "kv_status.h"
#include "kvipc/kvipc.h"
#include "process_ids.h"
#include "subprocess.h"
#include "test_support.h"

// Calls the C interface the way a client program does and checks the status of each step. Most
// tests start a daemon, open sessions at its socket with KVIPC_OPEN_NO_START, so that a daemon
// that cannot be reached is an error and not started anew, and close those sessions by hand at the
// end. Where a holder or a daemon has to die, it runs as a child process: the child shows that it
// is ready, by its output or by accepting a session, and only then is it killed. The function
// declared here is compiled as C and returns 0, or the line at which its story failed.
extern "C" int capi_c99_lock_story(const char* socket, const char* name, unsigned long pid);

namespace {

using kvtest::Subprocess;

TEST(CapiTest, TheC99StoryRunsAgainstARealDaemon) {
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  EXPECT_EQ(0, capi_c99_lock_story(daemon.socket().c_str(), "c99.story",
                                   static_cast<unsigned long>(kvipc::CurrentProcessId())))
      << "the C story failed at that line of capi_c99.c";
}

TEST(CapiTest, EveryStatusOfTheLayerHasItsTextAndName) {
// The list included below expands each of its entries into these two checks, so a status added to
// the list is tested with no change here. The macro must be defined before the include and
// undefined after it.
#define KV_STATUS(name, value, message)                     \
  EXPECT_STREQ(message, kvipc_status_text(value)) << #name; \
  EXPECT_STREQ(#name, kvipc_status_name(value));
#include "kv_status_list.h"
#undef KV_STATUS
  // A value outside the list still gets a printable text, but its name is null, so a caller must
  // test the name before printing it.
  EXPECT_STREQ("unknown status", kvipc_status_text(0x8046FFFFu));
  EXPECT_EQ(nullptr, kvipc_status_name(0x8046FFFFu));
  EXPECT_STREQ(KV_PROJECT_VERSION, kvipc_version());
}

// With KVIPC_CLUSTER set, a session is opened in the cluster, never at the
// daemon: where nobody listens it cannot be opened, and a build without the
// cluster backend says it has none.
TEST(CapiTest, KvipcClusterRoutesTheSessionToTheCluster) {
  // This daemon is up and could serve the session, so an open that succeeds would show that the
  // variable was ignored.
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  kvtest::SetEnv("KVIPC_CLUSTER", "http://127.0.0.1:1");
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "1");
  kvipc_session* s = nullptr;
  kvipc_status got = kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &s);
  // Copied into a string at once, before anything else can change the library's last reason.
  std::string reason = kvipc_last_reason();
  // The environment belongs to the whole process: both variables are reset before the checks, so
  // that a failed check cannot leave later tests routed to the cluster.
  kvtest::SetEnv("KVIPC_CLUSTER", "");
  kvtest::SetEnv("KVIPC_CLUSTER_TTL", "");
  EXPECT_EQ(KV_CLUSTER_BACKEND ? KVIPC_CLUSTER_ERROR_UNREACHABLE : KVIPC_ERROR_NOT_AVAILABLE, got)
      << kvipc_status_name(got) << ": " << reason;
  EXPECT_EQ(nullptr, s);
  EXPECT_NE(std::string::npos, reason.find(KV_CLUSTER_BACKEND ? "127.0.0.1:1" : "no lock cluster"))
      << reason;
}

TEST(CapiTest, BadArgumentsAreRefusedNotFollowed) {
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  // A non-null start value, never followed: the null found after the refused open proves that the
  // call itself cleared the result.
  kvipc_session* s = reinterpret_cast<kvipc_session*>(1);
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_session_open(nullptr, 0x80, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_session_open(nullptr, 0, nullptr));
  ASSERT_EQ(KVIPC_OK, kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &s));
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_lock(s, nullptr));
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_lock(nullptr, "x"));
  // Every call that takes a name refuses one the daemon would refuse.
  const std::string too_long(256, 'n');
  kvipc_grant grant;
  kvipc_party holder;
  // The session is live here, so the name alone is at fault. The trace prints the length, 0 or
  // 256, to tell which of the two names failed.
  for (const char* bad : {"", too_long.c_str()}) {
    SCOPED_TRACE(strlen(bad));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_lock(s, bad));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_trylock(s, bad));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_lock_timeout(s, bad, 1));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_unlock(s, bad));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_lock_token(s, bad, &grant));
    EXPECT_EQ(KVIPC_LOCK_ERROR_BAD_NAME, kvipc_holder(s, bad, &holder));
  }
  EXPECT_EQ(KVIPC_OK, kvipc_lock(s, "twice"));
  // The session owns the lock already, so waiting could only end in a timeout: the call has to
  // answer ALREADY_HELD and not spend its 1000 ms.
  EXPECT_EQ(KVIPC_LOCK_ERROR_ALREADY_HELD, kvipc_lock_timeout(s, "twice", 1000));
  kvipc_party party;
  // A null list is an invalid argument where a status can be returned and counts as empty where
  // only a number can. Closing a null session and freeing a null list do nothing.
  EXPECT_EQ(KVIPC_ERROR_INVALID_ARG, kvipc_list_holder(nullptr, 0, &party));
  EXPECT_EQ(0u, kvipc_list_count(nullptr));
  kvipc_session_close(s);
  kvipc_session_close(nullptr);
  kvipc_list_free(nullptr);
}

TEST(CapiTest, NoDaemonSaysWhy) {
  kvtest::TempDir dir;
  // The folder is new and nothing listens in it. The file name doubles as the word looked for in
  // the reason, which must therefore say which socket was tried.
  std::string socket = dir.path() + "/nobody.sock";
  kvipc_session* s = nullptr;
  EXPECT_EQ(KVIPC_IPC_ERROR_NO_DAEMON, kvipc_session_open(socket.c_str(), KVIPC_OPEN_NO_START, &s));
  EXPECT_EQ(nullptr, s);
  EXPECT_NE(std::string::npos, std::string(kvipc_last_reason()).find("nobody"))
      << kvipc_last_reason();
}

// Takes the lock args[0] at the socket args[1], says so, and waits to be killed.
KV_TEST_HELPER(HoldThroughCapi) {
  // Each failing step has an exit code of its own, 3 for the open and 4 for the lock.
  kvipc_session* s = nullptr;
  if (kvipc_session_open(args[1].c_str(), KVIPC_OPEN_NO_START, &s) != KVIPC_OK) return 3;
  if (kvipc_lock(s, args[0].c_str()) != KVIPC_OK) return 4;
  printf("held\n");
  // Output to a pipe is buffered and this process never exits by itself, so without the flush the
  // parent would wait for "held" in vain.
  fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST(CapiTest, SharedLocksShareAndKeepTheirOrder) {
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  kvipc_session* s[3] = {};
  // Taken by reference, so that each open stores its session in the array itself and not in a
  // copy.
  for (kvipc_session*& one : s)
    ASSERT_EQ(KVIPC_OK, kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &one));
  kvtest::SharedLockStory(s[0], s[1], s[2], "capi.shared");
  for (kvipc_session* one : s) kvipc_session_close(one);
}

TEST(CapiTest, ALockWhoseHolderDiedComesAbandoned) {
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  Subprocess holder(kvtest::HelperArgv("HoldThroughCapi", {"capi.abandoned", daemon.socket()}));
  // The lock must be held before the holder is asked for, or the query could come too early and
  // find the lock free.
  ASSERT_TRUE(holder.WaitForOutput("held\n")) << holder.Stderr();
  kvipc_session* s = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &s));
  kvipc_party party;
  ASSERT_EQ(KVIPC_OK, kvipc_holder(s, "capi.abandoned", &party));
  EXPECT_EQ(uint32_t(holder.pid()), party.process_id);
  // A kill leaves the child no chance to unlock or to close its session, so the daemon has to
  // notice the death by itself.
  holder.Kill(kvtest::kSigKill);
  holder.Wait();
  // ABANDONED is a grant, not a failure: it tells the new owner that the last one died holding the
  // lock. The 20 s are only an upper limit for the daemon to notice.
  EXPECT_EQ(KVIPC_LOCK_ABANDONED, kvipc_lock_timeout(s, "capi.abandoned", 20000));
  kvipc_session_close(s);
}

TEST(CapiTest, InterruptEndsAWaitFromAnotherThread) {
  kvtest::InProcessDaemon daemon;
  ASSERT_TRUE(daemon.ok()) << daemon.why();
  kvipc_session* holder = nullptr;
  kvipc_session* waiter = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &holder));
  ASSERT_EQ(KVIPC_OK, kvipc_session_open(daemon.socket().c_str(), KVIPC_OPEN_NO_START, &waiter));
  ASSERT_EQ(KVIPC_OK, kvipc_lock(holder, "capi.interrupt"));
  // Written by the waiting thread and read only after the join, which is why it needs no atomic.
  kvipc_status got = KVIPC_OK;
  std::thread t([&] { got = kvipc_lock(waiter, "capi.interrupt"); });
  // A third session watches the line, since the waiter's own is blocked in its call. The interrupt
  // is sent only once one waiter is listed, so it meets a real wait.
  auto observer = daemon.Session();
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "capi.interrupt", 1));
  kvipc_session_interrupt(waiter);
  t.join();
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, got);
  // The interrupt ends the session for good, not just the one wait: even a try for a lock nobody
  // holds is refused afterwards. The session must still be closed.
  EXPECT_EQ(KVIPC_IPC_ERROR_DISCONNECTED, kvipc_trylock(waiter, "other"));
  kvipc_session_close(waiter);
  kvipc_session_close(holder);
}

TEST(CapiTest, ALockLostWithItsDaemonIsToldByServiceAndUnlock) {
  // Nothing may start another daemon: the lock cannot be kept.
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // A process of its own, because a daemon inside the test program could not be killed without the
  // test.
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  kvipc_session* s = nullptr;
  // The child needs a moment before it listens, so the open is repeated until it succeeds.
  ASSERT_TRUE(kvtest::WaitUntil(
      [&] { return kvipc_session_open(socket.c_str(), KVIPC_OPEN_NO_START, &s) == KVIPC_OK; }));
  ASSERT_EQ(KVIPC_OK, kvipc_lock(s, "capi.lost"));
  if (KV_WATCH_HANDLE_IS_FD) {
    EXPECT_NE(-1, kvipc_session_watch_handle(s));
  }
  EXPECT_EQ(KVIPC_OK, kvipc_session_service(s)) << "all is kept while the daemon serves";
  daemon.Kill(kvtest::kSigKill);
  // Once the process has been waited for, its end of the connection is closed, so the next service
  // call is sure to meet the loss.
  daemon.Wait();
  EXPECT_EQ(KVIPC_LOCK_ERROR_LOST, kvipc_session_service(s));
  kvipc_list* lost = nullptr;
  ASSERT_EQ(KVIPC_OK, kvipc_lost_locks(s, &lost));
  ASSERT_EQ(1u, kvipc_list_count(lost));
  EXPECT_STREQ("capi.lost", kvipc_list_name(lost, 0));
  kvipc_party nobody;
  // The entry keeps the name of the lost lock but has no party to report.
  EXPECT_EQ(KVIPC_ERROR_NOT_AVAILABLE, kvipc_list_holder(lost, 0, &nobody));
  kvipc_list_free(lost);
  EXPECT_EQ(KVIPC_LOCK_ERROR_LOST, kvipc_unlock(s, "capi.lost"));
  // The loss was listed once, with a count of 1, so this second list has a count of 0. It is a new
  // list all the same and is freed like the first.
  ASSERT_EQ(KVIPC_OK, kvipc_lost_locks(s, &lost));
  EXPECT_EQ(0u, kvipc_list_count(lost)) << "told once";
  kvipc_list_free(lost);
  kvipc_session_close(s);
}

// Opens a session that starts its daemon, with no KVIPC_DAEMON and no ipc-daemon
// beside this program: the one found from the library's folder.
KV_TEST_HELPER(StartFromLibrary) {
  kvtest::SetEnv(kvipc::kDaemonEnv, "");
  kvipc_session* s = nullptr;
  // No KVIPC_OPEN_NO_START here: the flags are 0, so the open may start a daemon.
  kvipc_status st = kvipc_session_open(args[0].c_str(), 0, &s);
  if (st != KVIPC_OK) {
    fprintf(stderr, "%s: %s\n", kvipc_status_name(st), kvipc_last_reason());
    return 1;
  }
  int rc = kvipc_trylock(s, "capi.started") == KVIPC_OK ? 0 : 5;
  kvipc_session_close(s);
  return rc;
}

TEST(CapiTest, TheDaemonIsFoundFromTheLibrarysFolder) {
  // Beside the program, the library's folder is the program's folder too, and the test could not
  // tell which of them led to the daemon.
  if (KV_LIBRARY_BESIDE_TEST) GTEST_SKIP() << "the library was copied beside the test program";
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // A copy of this program where neither its folder nor ../bin from it holds a
  // daemon; it still loads the library of the build (by its run path).
  std::string elsewhere = dir.path() + "/a/b";
  std::filesystem::create_directories(elsewhere);
  std::vector<std::string> argv = kvtest::HelperArgv("StartFromLibrary", {socket});
  // Only the program's path is replaced; the arguments that select the helper stay as HelperArgv
  // made them.
  argv[0] = elsewhere + "/capi_test";
  std::filesystem::copy_file(kvtest::SelfPath(), argv[0]);
  Subprocess client(argv);
  EXPECT_EQ(0, client.Wait()) << client.Stderr();
  // The daemon started by the client outlives it, so it is stopped here, at its own socket, before
  // the temporary folder goes away.
  Subprocess stop({kvtest::Exe("ipcctl"), "stop"}, {{"KVIPC_SOCKET=" + socket}, "", false});
  EXPECT_EQ(0, stop.Wait()) << stop.Stderr();
}

}  // namespace
