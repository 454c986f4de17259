// The lock journal against the real daemon: files put in its place that it must
// not trust, a link where it makes its new file, and a file system that fills up
// under it.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>

#include "connection.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_module_harness.h"
#include "lock_state.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvipc::LockSession;
using kvtest::Subprocess;

// A daemon with no fast path (every lock through it, so that the journal sees
// every grant) at socket; null when it does not serve within a bound: nothing it
// finds may hang its start.
std::unique_ptr<Subprocess> StartDaemon(const std::string& socket) {
  auto d = std::make_unique<Subprocess>(std::vector<std::string>{
      kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir", "--no-fast-path"});
  if (kvtest::WaitUntil([&] { return d->Stderr().find("serving at") != std::string::npos; },
                        std::chrono::seconds(10)))
    return d;
  ADD_FAILURE() << "no daemon serving within 10 s:\n" << d->Stderr();
  return nullptr;
}

std::unique_ptr<LockSession> Session(const std::string& socket) {
  kvipc::ConnectOptions o;
  o.socket_path = socket;
  std::unique_ptr<LockSession> s;
  std::string why;
  EXPECT_EQ(KV_OK, LockSession::Open(o, &s, &why)) << why;
  return s;
}

std::string Status(const std::string& socket) {
  Subprocess status({kvtest::Exe("ipcctl"), "status"},
                    {{std::string(kvipc::kSocketEnv) + "=" + socket}, "", false, ""});
  EXPECT_EQ(0, status.Wait()) << status.Stderr();
  return status.Stdout();
}

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
  ASSERT_EQ(ssize_t(text.size()), write(fd, text.data(), text.size()));
  ASSERT_EQ(0, fchmod(fd, mode));
  close(fd);
}

// A journal a daemon of generation 5 left with "x" held by token 9.
const char kJournalHoldingX[] = "kvipc-locks 1 5 9\ng 9 5 78\n";

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// On POSIX anyone of the user may cut or replace the journal while the daemon
// has it open (Windows refuses both while it is open): the daemon notices before
// its next write and writes nothing more to that file until it has rewritten it.
TEST(LockJournalPosixTest, AJournalCutOrReplacedUnderneathIsNeverWrittenOn) {
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "cut short");
    kvtest::TempDir dir;
    const std::string path = dir.path() + "/ipc.sock.locks";
    kvipc::LockJournal journal;
    kvipc::LockState state;
    state.generation = 7;
    state.last_token = 1;
    state.held.push_back({"a", kvipc::LockGrant{1, 7}});
    std::string why;
    ASSERT_EQ(KV_OK, journal.Start(path, state, &why)) << why;
    if (replace) {
      WriteFile(dir.path() + "/other", "someone else's\n", 0600);
      ASSERT_EQ(0, rename((dir.path() + "/other").c_str(), path.c_str()));
    } else {
      ASSERT_EQ(0, truncate(path.c_str(), 10));
    }
    const std::string left = kvtest::ReadFile(path);
    EXPECT_EQ(LOCK_ERROR_NOT_KEPT, journal.Granted("b", {2, 7}));
    EXPECT_NE(std::string::npos,
              journal.failure().find(replace ? "replaced" : "changed underneath"))
        << journal.failure();
    EXPECT_EQ(left, kvtest::ReadFile(path));
    ASSERT_EQ(KV_OK, journal.Rewrite(state, &why)) << why;
    EXPECT_EQ(KV_OK, journal.Granted("b", {2, 7}));
    kvipc::LockState later = kvipc::LoadLockState(path);
    ASSERT_EQ(2u, later.held.size());
    EXPECT_EQ("a", later.held[0].name);
    EXPECT_EQ("b", later.held[1].name);
  }
}

// The lock module in process with a shared table, its journal removed
// underneath: a session whose key the journal cannot take is refused the table
// (it keeps to the daemon's path); one in the journal already is given it.
TEST(LockJournalPosixTest, ASessionTheJournalCannotRecordIsRefusedTheTable) {
  kvtest::TempDir dir;
  kvipc::LockModuleOptions options;
  options.state_file = kvipc::LockStatePath(dir.path() + "/ipc.sock.lock");
  options.table_socket = dir.path() + "/ipc.sock";
  kvtest::ModuleUnderTest m(options);
  m.Up(1);
  m.Up(2);
  m.SendRaw(1, kvipc::EncodeLockTableRequest(41));
  m.ExpectAnswer(1, kvipc::kLockTable, KV_OK, "the table");
  ASSERT_EQ(0, unlink(options.state_file.c_str()));
  m.SendRaw(2, kvipc::EncodeLockTableRequest(42));
  m.ExpectAnswer(2, kvipc::kLockTable, LOCK_ERROR_NOT_KEPT, "a key the journal cannot take");
  m.SendRaw(1, kvipc::EncodeLockTableRequest(41));
  m.ExpectAnswer(1, kvipc::kLockTable, KV_OK, "a session in the journal already");
}

// The lock module in process, its journal removed underneath while a holder has
// two waiters: the holder goes, and neither waiter can be granted the lock (the
// journal cannot record it), so both hear LOCK_ERROR_NOT_KEPT; the lock keeps
// its news (abandoned) for its next owner once the journal is written again.
TEST(LockJournalPosixTest, AHandOverTheJournalCannotRecordIsRefusedAndTheLockKeepsItsNews) {
  kvtest::TempDir dir;
  kvipc::LockModuleOptions options;
  options.state_file = kvipc::LockStatePath(dir.path() + "/ipc.sock.lock");
  kvtest::ModuleUnderTest m(options);
  for (uintptr_t c : {1, 2, 3}) m.Up(c);
  m.Send(1, kvipc::kLockAcquire, 0, "x");
  m.ExpectAnswer(1, kvipc::kLockAcquire, KV_OK, "x");
  m.Send(2, kvipc::kLockAcquire, kvipc::kLockWait, "x");
  m.Send(3, kvipc::kLockAcquire, kvipc::kLockWait, "x");
  ASSERT_EQ(0, unlink(options.state_file.c_str()));
  m.Down(1);
  m.ExpectAnswer(2, kvipc::kLockAcquire, LOCK_ERROR_NOT_KEPT, "the first waiter's turn");
  m.ExpectAnswer(3, kvipc::kLockAcquire, LOCK_ERROR_NOT_KEPT, "the second waiter's turn");
  EXPECT_EQ(1u, kvipc::LockModule_Stats().marks) << "left held by a holder that went";
  EXPECT_EQ(0u, kvipc::LockModule_Stats().journal.find("failing: "))
      << kvipc::LockModule_Stats().journal;
  // Written again at the end of a turn (not sooner than a second after it failed).
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    m.EndTurn();
    return kvipc::LockModule_Stats().journal.find("kept at ") == 0;
  }));
  m.Send(2, kvipc::kLockAcquire, 0, "x");
  m.ExpectAnswer(2, kvipc::kLockAcquire, KV_LOCK_ABANDONED, "the next owner");
  EXPECT_EQ(1u, kvipc::LoadLockState(options.state_file).held.size());
}

TEST(LockJournalPosixTest, AJournalThatIsNotThisUsersOwnFileIsRefusedAndTrustedForNothing) {
  struct Case {
    const char* what;
    std::function<void(const std::string& journal, const std::string& dir)> make;
    const char* reason;  // in the daemon's log; empty: a journal it trusts
    bool as_root_only = false;
  };
  const Case cases[] = {
      {"its own journal",
       [](const std::string& j, const std::string&) { WriteFile(j, kJournalHoldingX, 0600); }, ""},
      {"a FIFO",
       [](const std::string& j, const std::string&) { ASSERT_EQ(0, mkfifo(j.c_str(), 0600)); },
       "a FIFO, not a regular file"},
      {"a link to /dev/zero",
       [](const std::string& j, const std::string&) {
         ASSERT_EQ(0, symlink("/dev/zero", j.c_str()));
       },
       "a symbolic link"},
      {"a 3 GiB file",
       [](const std::string& j, const std::string&) {
         WriteFile(j, kJournalHoldingX, 0600);
         ASSERT_EQ(0, truncate(j.c_str(), off_t(3) << 30));
       },
       "3072 MiB, past the 1024 MiB"},
      {"a link to a journal elsewhere",
       [](const std::string& j, const std::string& dir) {
         WriteFile(dir + "/elsewhere", kJournalHoldingX, 0600);
         ASSERT_EQ(0, symlink((dir + "/elsewhere").c_str(), j.c_str()));
       },
       "a symbolic link"},
      {"a journal of mode 0644",
       [](const std::string& j, const std::string&) { WriteFile(j, kJournalHoldingX, 0644); },
       "mode 0644 is open to group or others"},
      {"another user's journal of mode 0644",
       [](const std::string& j, const std::string&) {
         WriteFile(j, kJournalHoldingX, 0644);
         ASSERT_EQ(0, chown(j.c_str(), 4242, 4242));
       },
       "owned by uid 4242", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.as_root_only && geteuid() != 0) {
      printf("not tried (needs root to give a file to another user): %s\n", c.what);
      continue;
    }
    kvtest::TempDir dir;
    const std::string socket = dir.path() + "/ipc.sock", journal = socket + ".locks";
    c.make(journal, dir.path());
    auto daemon = StartDaemon(socket);
    auto s = daemon ? Session(socket) : nullptr;
    if (!s) continue;  // said already
    // "x" is kept for its holder's reclaim either way. Any other name is free at
    // once after a journal the daemon trusts; after one it refused, none is known
    // free until the grace ends.
    EXPECT_EQ(LOCK_ERROR_BUSY, s->Acquire("x", false));
    kvStatus other = s->Acquire("y", false);
    if (*c.reason == 0) {
      EXPECT_EQ(KV_OK, other) << KV_StatusMessage(other);
      EXPECT_EQ(std::string::npos, daemon->Stderr().find("refused")) << daemon->Stderr();
    } else {
      EXPECT_EQ(LOCK_ERROR_BUSY, other) << "a name handed out at once after a journal it refused";
      const std::string log = daemon->Stderr();
      EXPECT_NE(std::string::npos, log.find(journal + ": refused: " + c.reason)) << log;
    }
    // What is at the journal's name now is the daemon's own file; what a link
    // pointed at is as it was.
    struct stat st;
    ASSERT_EQ(0, lstat(journal.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(geteuid(), st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    if (access((dir.path() + "/elsewhere").c_str(), F_OK) == 0) {
      EXPECT_EQ(kJournalHoldingX, kvtest::ReadFile(dir.path() + "/elsewhere"));
    }
    s.reset();
  }
}

TEST(LockJournalPosixTest, ALinkWhereTheNewJournalIsMadeIsNeverWrittenThrough) {
  for (bool with_journal : {false, true}) {
    SCOPED_TRACE(with_journal ? "a journal there" : "no journal");
    kvtest::TempDir dir;
    const std::string socket = dir.path() + "/ipc.sock", victim = dir.path() + "/victim";
    WriteFile(victim, "precious\n", 0600);
    if (with_journal) WriteFile(socket + ".locks", kJournalHoldingX, 0600);
    ASSERT_EQ(0, symlink(victim.c_str(), (socket + ".locks.new").c_str()));
    auto daemon = StartDaemon(socket);
    ASSERT_TRUE(daemon);
    EXPECT_EQ("precious\n", kvtest::ReadFile(victim));
    struct stat st;
    ASSERT_EQ(0, lstat((socket + ".locks").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_NE(0, lstat((socket + ".locks.new").c_str(), &st)) << "the link is gone";
    EXPECT_EQ(std::string::npos, daemon->Stderr().find("not kept")) << daemon->Stderr();
  }
}

// A small file system of the test's own, unmounted on every path.
class SmallFileSystem {
 public:
  SmallFileSystem() : path_(dir_.path() + "/fs") {
    mkdir(path_.c_str(), 0700);
    if (mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0)
      mounted_ = true;
    else
      why_ = strerror(errno);
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }
  // Fills what is left with one file.
  void Fill() {
    int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    char block[4096] = {};
    while (write(fd, block, sizeof(block)) > 0) {
    }
    EXPECT_EQ(ENOSPC, errno);
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
  }
  void Empty() { ASSERT_EQ(0, unlink((path_ + "/filler").c_str())); }

 private:
  kvtest::TempDir dir_;
  std::string path_;
  bool mounted_ = false;
  std::string why_;
};

// Fills the file system, then takes and gives back locks until the journal's
// last page is full too: up to there a grant is still written, and answered.
void FillUp(SmallFileSystem* fs, LockSession* s) {
  fs->Fill();
  for (int i = 0; i < 4096; ++i) {
    kvStatus got = s->Acquire("filler", false);
    if (got == LOCK_ERROR_NOT_KEPT) return;
    ASSERT_EQ(KV_OK, got) << KV_StatusMessage(got);
    ASSERT_EQ(KV_OK, s->Release("filler"));
  }
  FAIL() << "the journal never filled up";
}

TEST(LockJournalPosixTest, AFullFileSystemRefusesGrantsItCannotKeepAndNoRestartHandsOutAHeldLock) {
  SmallFileSystem fs;
  if (!fs.mounted())
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << fs.why()
                 << "): the full file system is not tried";
  const std::string socket = fs.path() + "/ipc.sock";
  auto first = StartDaemon(socket);
  ASSERT_TRUE(first);
  auto a = Session(socket), b = Session(socket);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(KV_OK, a->Acquire("kept", false));
  kvipc::LockGrant kept;
  ASSERT_EQ(KV_OK, a->Token("kept", &kept));
  // One in line for a lock when the file system fills.
  auto w = Session(socket);
  ASSERT_TRUE(w);
  ASSERT_EQ(KV_OK, a->Acquire("line", false));
  auto waited =
      std::async(std::launch::async, [&] { return w->Acquire("line", true, kvtest::Within()); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*b, "line", 1));

  FillUp(&fs, a.get());
  // Every grant now is one a restart could not know: each is refused, the lock
  // stays free, and the log says why once. A waiter's turn comes as a refusal.
  EXPECT_EQ(KV_OK, a->Release("line"));
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, waited.get());
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, a->Acquire("held", false));
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, b->Acquire("held", false)) << "refused again, not busy";
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, b->Acquire("other", true, kvtest::Within()));
  const std::string log = first->Stderr();
  EXPECT_EQ(1u, Count(log, "No space left on device")) << log;
  const std::string status = Status(socket);
  EXPECT_NE(std::string::npos, status.find("journal: failing")) << status;
  EXPECT_NE(std::string::npos, status.find("No space left on device")) << status;

  // Room again: grants resume once the journal is written whole again.
  fs.Empty();
  ASSERT_TRUE(kvtest::WaitUntil([&] { return b->Acquire("after", false) == KV_OK; }))
      << first->Stderr();
  kvipc::LockGrant after;
  ASSERT_EQ(KV_OK, b->Token("after", &after));
  EXPECT_GT(after.token, kept.token);
  EXPECT_NE(std::string::npos, first->Stderr().find("written again")) << first->Stderr();

  // Full again, and the daemon killed: the next one knows every lock that was
  // answered as held, and none of the refused ones.
  FillUp(&fs, a.get());
  kvStatus refused = a->Acquire("held", false);
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, refused);
  first->Kill(kvtest::kSigKill);
  first->Wait();
  fs.Empty();
  auto next = StartDaemon(socket);
  ASSERT_TRUE(next);
  auto c = Session(socket);
  ASSERT_TRUE(c);
  // "kept" and "after" were answered: kept for their holders' reclaims.
  EXPECT_EQ(LOCK_ERROR_BUSY, c->Acquire("kept", false));
  EXPECT_EQ(LOCK_ERROR_BUSY, c->Acquire("after", false));
  // "held" was never answered as held: free, with a token above every one given.
  kvStatus got = c->Acquire("held", false);
  ASSERT_TRUE(got == KV_OK || refused == KV_OK) << KV_StatusMessage(got);
  if (refused == KV_OK) {
    EXPECT_NE(KV_OK, got) << "a lock answered as held was handed out again after the restart";
  } else {
    kvipc::LockGrant held;
    ASSERT_EQ(KV_OK, c->Token("held", &held));
    EXPECT_GT(held.token, after.token) << "tokens never go back across the restart";
  }
  a.reset();
  b.reset();
  c.reset();
  w.reset();
}

}  // namespace
