// The lock journal through a file seam that fails on cue: a full file system, a
// short write, short reads (a file cut or replaced underneath is POSIX's own
// case: lock_journal_posix_test.cc). Each time the
// journal must say so, refuse the grants it cannot keep, and leave a file that a
// later daemon reads as no more than what was answered.

#include <gtest/gtest.h>

#include "file_seam.h"
#include "lock_state.h"
#include "test_support.h"

namespace {

using kvipc::FileFacts;
using kvipc::FileMode;
using kvipc::FileSeam;
using kvipc::LockGrant;
using kvipc::LockJournal;
using kvipc::LockState;
using kvipc::SeamFile;

// The platform's files, but with a room of `space` bytes for every write after
// it is set (what a full file system leaves), and reads of at most `read_chunk`
// bytes.
class FaultyFiles : public FileSeam {
 public:
  static constexpr uint64_t kUnlimited = ~uint64_t(0);
  uint64_t space = kUnlimited;
  size_t read_chunk = ~size_t(0);

  kvStatus Open(const std::string& path, FileMode mode, std::unique_ptr<SeamFile>* out,
                std::string* why) override {
    std::unique_ptr<SeamFile> real;
    kvStatus rv = kvipc::PlatformFiles().Open(path, mode, &real, why);
    if (KV_SUCCEEDED(rv)) out->reset(new File(this, std::move(real)));
    return rv;
  }
  kvStatus Look(const std::string& path, FileFacts* facts, std::string* why) override {
    return kvipc::PlatformFiles().Look(path, facts, why);
  }
  kvStatus Replace(const std::string& from, const std::string& to, std::string* why) override {
    return kvipc::PlatformFiles().Replace(from, to, why);
  }
  kvStatus Remove(const std::string& path, std::string* why) override {
    return kvipc::PlatformFiles().Remove(path, why);
  }

 private:
  class File : public SeamFile {
   public:
    File(FaultyFiles* owner, std::unique_ptr<SeamFile> real)
        : owner_(owner), real_(std::move(real)) {}
    kvStatus Read(void* buf, size_t cap, size_t* got, std::string* why) override {
      return real_->Read(buf, std::min(cap, owner_->read_chunk), got, why);
    }
    kvStatus Write(const void* data, size_t len, size_t* wrote, std::string* why) override {
      if (len <= owner_->space) {
        if (owner_->space != kUnlimited) owner_->space -= len;
        return real_->Write(data, len, wrote, why);
      }
      // What fits goes out, then the file system is full.
      size_t part = size_t(owner_->space);
      owner_->space = 0;
      kvStatus rv = real_->Write(data, part, wrote, why);
      if (KV_FAILED(rv)) return rv;
      *why = "cannot write: No space left on device (28)";
      return KV_ERROR_FILE_IO;
    }
    kvStatus Facts(FileFacts* facts, std::string* why) override { return real_->Facts(facts, why); }
    kvStatus SetSize(uint64_t size, std::string* why) override { return real_->SetSize(size, why); }
    intptr_t native() const override { return real_->native(); }

   private:
    FaultyFiles* owner_;
    std::unique_ptr<SeamFile> real_;
  };
};

// The held locks a later daemon would find, as "name:token" in name order.
std::string Held(const LockState& s) {
  std::string out;
  for (const auto& h : s.held) out += h.name + ":" + std::to_string(h.grant.token) + " ";
  return out;
}

LockState Holding(std::vector<std::pair<std::string, uint64_t>> held, uint64_t last_token) {
  LockState s;
  s.generation = 7;
  s.last_token = last_token;
  for (auto& [name, token] : held) s.held.push_back({name, LockGrant{token, 7}});
  return s;
}

struct JournalAt {
  kvtest::TempDir dir;
  std::string path = dir.path() + "/ipc.sock.locks";
  FaultyFiles files;
  LockJournal journal{files};
  LockState Read() { return kvipc::LoadLockState(path, files); }
};

TEST(LockJournalTest, AFailedWriteRefusesEveryGrantUntilARewriteAndTheFileShowsOnlyWhatWasKept) {
  // A full file system at the grant's write, and short writes that cut the
  // release before it or the grant's own line: the same for the grants, and a
  // later daemon reads the whole lines that went out.
  const struct {
    uint64_t room;
    const char* held_later;
  } cases[] = {{0, "a:1 b:2 "}, {3, "a:1 b:2 "}, {5, "a:1 "}, {9, "a:1 "}};
  for (const auto& c : cases) {
    const uint64_t room = c.room;
    SCOPED_TRACE("room for " + std::to_string(room) + " bytes");
    JournalAt at;
    std::string why;
    ASSERT_EQ(KV_OK, at.journal.Start(at.path, Holding({}, 0), &why)) << why;
    ASSERT_EQ(KV_OK, at.journal.Granted("a", {1, 7}));
    ASSERT_EQ(KV_OK, at.journal.Granted("b", {2, 7}));
    at.journal.Freed("b");
    at.files.space = room;
    EXPECT_EQ(LOCK_ERROR_NOT_KEPT, at.journal.Granted("c", {3, 7}));
    EXPECT_NE(std::string::npos, at.journal.failure().find("No space left"))
        << at.journal.failure();
    // Room again, but the journal stays failing: nothing more goes to that file,
    // and every grant is refused until it is rewritten.
    at.files.space = FaultyFiles::kUnlimited;
    const std::string before = kvtest::ReadFile(at.path);
    EXPECT_EQ(LOCK_ERROR_NOT_KEPT, at.journal.Granted("d", {4, 7}));
    at.journal.Freed("a");
    at.journal.Flush();
    EXPECT_EQ(before, kvtest::ReadFile(at.path)) << "a failing journal writes nothing more";

    // A daemon killed now: "a" shows held (its release went with the failure: it
    // is then told abandoned), "b" too unless its release went out whole, and
    // neither refused grant is there. A cut line is not acted on.
    LockState later = at.Read();
    EXPECT_TRUE(later.readable) << later.why;
    EXPECT_EQ(c.held_later, Held(later));
    EXPECT_EQ(2u, later.last_token);

    // The rewrite from the table brings it back in step, and grants go on.
    ASSERT_EQ(KV_OK, at.journal.Rewrite(Holding({}, 4), &why)) << why;
    EXPECT_EQ("", at.journal.failure());
    EXPECT_EQ(KV_OK, at.journal.Granted("e", {5, 7}));
    later = at.Read();
    EXPECT_EQ("e:5 ", Held(later));
    EXPECT_EQ(5u, later.last_token);
  }
}

TEST(LockJournalTest, ARewriteThatCannotBeWrittenKeepsTheFileInUse) {
  JournalAt at;
  std::string why;
  ASSERT_EQ(KV_OK, at.journal.Start(at.path, Holding({{"a", 1}}, 1), &why)) << why;
  at.files.space = 3;
  EXPECT_EQ(KV_ERROR_FILE_IO, at.journal.Rewrite(Holding({{"a", 1}}, 1), &why));
  EXPECT_NE(std::string::npos, why.find("No space left")) << why;
  EXPECT_EQ("", at.journal.failure()) << "the file in use is still in step";
  FileFacts facts;
  EXPECT_EQ(KV_ERROR_NO_FILE, kvipc::PlatformFiles().Look(at.path + ".new", &facts, &why))
      << "the part-written new file is gone";
  at.files.space = FaultyFiles::kUnlimited;
  EXPECT_EQ(KV_OK, at.journal.Granted("b", {2, 7}));
  EXPECT_EQ("a:1 b:2 ", Held(at.Read()));

  // A journal that could not even start is failing from the first grant on.
  JournalAt full;
  full.files.space = 0;
  EXPECT_EQ(KV_ERROR_FILE_IO, full.journal.Start(full.path, Holding({}, 0), &why));
  EXPECT_NE("", full.journal.failure());
  EXPECT_EQ(LOCK_ERROR_NOT_KEPT, full.journal.Granted("a", {1, 7}));
}

TEST(LockJournalTest, ShortReadsGiveTheSameStateAndBoundsMakeItUnreadable) {
  JournalAt at;
  std::string why;
  ASSERT_EQ(KV_OK, at.journal.Start(at.path, Holding({{"x", 3}}, 3), &why)) << why;
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(KV_OK, at.journal.Granted("n" + std::to_string(i), {uint64_t(4 + i), 7}));
  for (int i = 0; i < 50; i += 2) at.journal.Freed("n" + std::to_string(i));
  at.journal.Abandoned("n0");
  at.journal.Flush();
  const LockState whole = at.Read();
  ASSERT_TRUE(whole.readable) << whole.why;
  for (size_t chunk : {size_t(1), size_t(3), size_t(4096)}) {
    at.files.read_chunk = chunk;
    LockState bit = at.Read();
    EXPECT_TRUE(bit.readable) << chunk << ": " << bit.why;
    EXPECT_EQ(Held(whole), Held(bit)) << chunk;
    EXPECT_EQ(whole.abandoned, bit.abandoned) << chunk;
    EXPECT_EQ(53u, bit.last_token);
  }
  at.files.read_chunk = ~size_t(0);
  at.journal.Close(false);

  // A line longer than any a daemon writes: unreadable, with what came before.
  std::unique_ptr<SeamFile> f;
  ASSERT_EQ(KV_OK, kvipc::PlatformFiles().Open(at.path, FileMode::kAppend, &f, &why)) << why;
  std::string huge = "a " + std::string(kvipc::kMaxJournalLine + 2, '6') + "\n";
  size_t wrote = 0;
  ASSERT_EQ(KV_OK, f->Write(huge.data(), huge.size(), &wrote, &why)) << why;
  LockState cut = at.Read();
  EXPECT_FALSE(cut.readable);
  EXPECT_NE(std::string::npos, cut.why.find("longer than")) << cut.why;
  EXPECT_EQ(Held(whole), Held(cut));

  // Past the size bound: refused unread, nothing of it kept.
  ASSERT_EQ(KV_OK, f->SetSize(kvipc::kMaxJournalBytes + 1, &why)) << why;
  f.reset();
  LockState big = at.Read();
  EXPECT_TRUE(big.found);
  EXPECT_FALSE(big.readable);
  EXPECT_NE(std::string::npos, big.why.find("past the 1024 MiB")) << big.why;
  EXPECT_TRUE(big.held.empty());
}

}  // namespace
