// The lock service's state without a daemon: the marks' one change function, and
// the module in process (lock_module_harness.h) through the grace, the journal,
// the tokens and the table's budget, each case checked against what a client
// must hear.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "hex.h"
#include "lock_entries.h"
#include "lock_marks.h"
#include "lock_module_harness.h"
#include "lock_state.h"
#include "lock_table_shm.h"
#include "lock_tokens.h"
#include "test_support.h"
#include "wire.h"

namespace {

using namespace kvipc;
using namespace kvtest;

// ---- LockMarks::Set: what may follow what.

TEST(LockMarksTest, EachChangeOfAMarkIsOneThatMayFollow) {
  const LockMark all[] = {LockMark::kFree, LockMark::kMarked, LockMark::kTold, LockMark::kReserved};
  struct Case {
    LockMark from, to;
    bool held;
    bool allowed;
  };
  std::vector<Case> cases;
  for (LockMark from : all)
    for (LockMark to : all)
      for (bool held : {false, true}) {
        bool follows = from == LockMark::kFree ? to != LockMark::kFree
                       : from == LockMark::kMarked
                           ? to == LockMark::kFree || to == LockMark::kReserved
                           : to == LockMark::kFree || to == LockMark::kMarked;
        bool needs_free = to == LockMark::kMarked || to == LockMark::kReserved;
        // A held lock is never marked or reserved, so it starts from free or told.
        bool start_held = held && (from == LockMark::kFree || from == LockMark::kTold);
        if (held && !start_held) continue;
        cases.push_back({from, to, held, follows && !(needs_free && held)});
      }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(LockMarkWord(c.from)) + " -> " + LockMarkWord(c.to) +
                 (c.held ? ", held" : ""));
    LockEntries entries;
    LockMarks marks(&entries);
    marks.set_bound(16);
    Lock* l = entries.Entry("x");
    if (c.from != LockMark::kFree) marks.Set(l, c.from);
    if (c.held) l->owner = H(1);
    if (c.allowed) {
      marks.Set(l, c.to);
      EXPECT_EQ(c.to, l->mark);
      EXPECT_EQ(c.to == LockMark::kMarked ? 1u : 0u, marks.marked().size());
      EXPECT_EQ(c.to == LockMark::kTold ? 1u : 0u, marks.told());
      EXPECT_EQ(c.to == LockMark::kReserved ? 1u : 0u, marks.reserved().size());
    } else {
      EXPECT_DEATH(marks.Set(l, c.to), "lock table fault: lock 'x'");
    }
    l->owner = nullptr;
    marks.Clear();
  }
}

TEST(LockMarksTest, MarksPastTheBoundGoIntoTheFilterWithTheirEntries) {
  LockEntries entries;
  LockMarks marks(&entries);
  marks.set_bound(2);
  for (const char* name : {"a", "b", "c"}) marks.Mark(entries.Entry(name));
  EXPECT_EQ(2u, marks.marked().size());
  EXPECT_EQ(2u, entries.size()) << "the oldest mark's entry went";
  EXPECT_TRUE(marks.dropped().MayContain("a"));
  Lock* a = entries.Entry("a");
  EXPECT_EQ(KV_LOCK_ABANDONED, marks.FreeGrantStatus(a)) << "the filter still tells";
  marks.Granting(a, KV_LOCK_ABANDONED);
  EXPECT_EQ(LockMark::kTold, a->mark);
  EXPECT_EQ(KV_OK, marks.FreeGrantStatus(a)) << "told once";
  Lock* b = entries.Find("b");
  marks.Granting(b, KV_LOCK_ABANDONED);
  EXPECT_EQ(LockMark::kFree, b->mark) << "a grant spends the mark";
  EXPECT_EQ(1u, marks.marked().size());
  marks.Clear();
}

// ---- The module in process.

// A journal as a previous daemon would have left it, readable by this user alone.
// Writes a journal as a daemon makes it: this user's alone (on Windows the access
// list says so, which no permission bit of the C++ library sets).
void WriteJournal(const std::string& path, const std::string& text) {
  PlatformFiles().Remove(path, nullptr);
  std::unique_ptr<SeamFile> f;
  size_t wrote = 0;
  ASSERT_EQ(KV_OK, kvipc::PlatformFiles().Open(path, FileMode::kCreate, &f, nullptr));
  ASSERT_EQ(KV_OK, f->Write(text.data(), text.size(), &wrote, nullptr));
}

std::string Held(const std::string& name, uint64_t token, uint64_t generation) {
  return "g " + std::to_string(token) + " " + std::to_string(generation) + " " + HexEncode(name) +
         "\n";
}

// Ends dispatch turns until the grace is over.
bool GraceEnds(ModuleUnderTest& m) {
  return WaitUntil([&] {
    m.EndTurn();
    return !LockModule_Stats().in_grace;
  });
}

// The token of the grant c was just sent (its answer stays to be checked).
uint64_t TokenSent(uintptr_t c) {
  return gOutbox[c].empty() ? 0 : GrantIn(gOutbox[c].front()).token;
}

struct Journal {
  TempDir dir;
  std::string path = LockStatePath(dir.path() + "/ipc.sock.lock");
  LockModuleOptions Options(uint32_t grace_ms = 10000) const {
    LockModuleOptions o;
    o.state_file = path;
    o.grace_ms = grace_ms;
    return o;
  }
};

TEST(LockGraceTest, AGrantAtTheGracesEndSpendsTheMarkSoTheLockIsNeverMarkedTwice) {
  // A journal with a line it cannot read (so the grace is unsure) that marked "x";
  // a waiter for "x" in that grace gets it as abandoned when the grace ends. Its
  // holder then leaves it, 4,096 other marks follow: "x" must be marked once, and
  // the table stays whole through every mark dropped after it.
  Journal j;
  WriteJournal(j.path, "kvipc-locks 1 7 40\na " + HexEncode("x") + "\nnot a line\n");
  ModuleUnderTest m(j.Options(20));
  ASSERT_TRUE(LockModule_Stats().in_grace);
  ASSERT_EQ(1u, LockModule_Stats().marks);
  for (uintptr_t c : {1, 2, 3}) m.Up(c);
  m.Send(1, kLockAcquire, kLockWait, "x");
  ASSERT_TRUE(GraceEnds(m));
  m.ExpectAnswer(1, kLockAcquire, KV_LOCK_ABANDONED, "the waiter, at the grace's end");
  EXPECT_EQ(0u, LockModule_Stats().marks) << "a held lock keeps no abandoned mark";
  m.Down(1);
  EXPECT_EQ(1u, LockModule_Stats().marks) << "left held: marked again, once";
  for (size_t i = 0; i < kMaxAbandonedMarks; ++i) {
    m.Send(2, kLockAcquire, 0, "other-" + std::to_string(i));
    m.ExpectAnswer(2, kLockAcquire, KV_OK, "another name");
  }
  m.Send(3, kLockAcquire, 0, "x");
  m.ExpectAnswer(3, kLockAcquire, KV_LOCK_ABANDONED, "the next owner of x");
  m.Send(3, kLockRelease, 0, "x");
  m.ExpectAnswer(3, kLockRelease, KV_OK, "x given back");
  m.Down(2);  // 4,096 new marks: each older one goes into the filter
  EXPECT_EQ(kMaxAbandonedMarks, LockModule_Stats().marks);
  EXPECT_EQ(kMaxAbandonedMarks, LockModule_Stats().entries);
  m.Up(4);
  m.Send(4, kLockAcquire, 0, "other-0");
  m.ExpectAnswer(4, kLockAcquire, KV_LOCK_ABANDONED, "an old mark, from the filter");
  m.Send(4, kLockAcquire, 0, "x");
  m.ExpectAnswer(4, kLockAcquire, KV_OK, "x was told and given back since");
}

// A session's view of one name's word: the table as c maps it, and the slot the
// module gave c for name.
struct SlotSeen {
  LockTableInfo info;
  std::unique_ptr<LockTable> table;
  uint32_t slot = 0;
};
void SlotOf(ModuleUnderTest& m, uintptr_t c, const std::string& name, SlotSeen* out) {
  gOutbox[c].clear();
  m.SendRaw(c, EncodeLockTableRequest(1000 + c));
  ASSERT_EQ(1u, gOutbox[c].size());
  const std::string& answer = gOutbox[c].front();
  ASSERT_TRUE(DecodeLockTableInfo(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(),
                                  &out->info));
  gOutbox[c].clear();
  m.Send(c, kLockSlot, 0, name);
  ASSERT_EQ(1u, gOutbox[c].size());
  ASSERT_EQ(kReplyHeaderSize + 4, gOutbox[c].front().size()) << "a slot";
  out->slot =
      GetU32(reinterpret_cast<const uint8_t*>(gOutbox[c].front().data()) + kReplyHeaderSize);
  gOutbox[c].clear();
  std::string why;
  const int descriptor = gPassed ? DuplicateDescriptor(*gPassed) : -1;
  ASSERT_EQ(KV_OK, LockTable::Open(out->info.place, descriptor, &out->table, &why)) << why;
}

TEST(LockGraceTest, AStrayWordOnAReservedNameTakesNothingFromItsHolder) {
  // The journal shows "x" held. Another session is given x's slot, and its tag
  // lands in x's word by a stray write; when that session goes, x stays reserved
  // for its holder (and, not reclaimed, is marked abandoned once at the grace's end).
  struct Case {
    const char* what;
    bool reclaim;
  };
  for (const Case& c : {Case{"the holder reclaims", true}, Case{"nobody reclaims", false}}) {
    SCOPED_TRACE(c.what);
    Journal j;
    WriteJournal(j.path, "kvipc-locks 1 7 40\n" + Held("x", 41, 7));
    LockModuleOptions options = j.Options(c.reclaim ? 60000 : 20);
    options.table_socket = j.dir.path() + "/ipc.sock";
    ModuleUnderTest m(options);
    ASSERT_EQ(1u, LockModule_Stats().reserved);
    for (uintptr_t id : {1, 2, 3}) m.Up(id);
    SlotSeen x;
    ASSERT_NO_FATAL_FAILURE(SlotOf(m, 2, "x", &x));
    x.table->Exchange(x.slot, x.info.tag);  // the stray write
    m.Down(2);
    EXPECT_EQ(1u, LockModule_Stats().reserved) << "still kept for its holder";
    EXPECT_EQ(0u, LockModule_Stats().marks);
    if (c.reclaim) {
      m.SendRaw(1, EncodeLockReclaim("x", {41, 7}));
      m.ExpectAnswer(1, kLockReclaim, KV_OK, "the holder's reclaim");
      m.Send(1, kLockRelease, 0, "x");
      m.ExpectAnswer(1, kLockRelease, KV_OK, "given back");
      EXPECT_EQ(0u, LockModule_Stats().entries);
    } else {
      ASSERT_TRUE(GraceEnds(m));
      EXPECT_EQ(1u, LockModule_Stats().marks) << "marked once";
      m.Send(3, kLockAcquire, 0, "x");
      m.ExpectAnswer(3, kLockAcquire, KV_LOCK_ABANDONED, "not reclaimed within the grace");
      m.Send(3, kLockRelease, 0, "x");
      m.ExpectAnswer(3, kLockRelease, KV_OK, "given back");
      EXPECT_EQ(0u, LockModule_Stats().marks);
      EXPECT_EQ(0u, LockModule_Stats().entries);
    }
  }
}

TEST(LockGraceTest, AnUnreclaimedLockNobodyWaitsForIsAbandonedWhenTheGraceEnds) {
  Journal j;
  WriteJournal(j.path, "kvipc-locks 1 7 40\n" + Held("x", 41, 7));
  ModuleUnderTest m(j.Options(20));
  m.Up(1);
  ASSERT_TRUE(GraceEnds(m));
  EXPECT_EQ(0u, LockModule_Stats().reserved);
  m.Send(1, kLockAcquire, 0, "x");
  m.ExpectAnswer(1, kLockAcquire, KV_LOCK_ABANDONED, "the first acquire after the grace");
}

TEST(LockGraceTest, AWaiterThatLeavesAnUnsureGraceLeavesNoEntry) {
  // In a grace after an unreadable journal every free lock waits; a waiter that
  // cancels, or goes, takes its entry with it.
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "gone");
    Journal j;
    WriteJournal(j.path, "kvipc-locks 1 7 40\nnot a line\n");
    ModuleUnderTest m(j.Options(60000));
    ASSERT_TRUE(LockModule_Stats().in_grace);
    m.Up(1);
    m.Send(1, kLockAcquire, kLockWait, "w");
    EXPECT_EQ(1u, LockModule_Stats().entries);
    if (cancel) {
      m.Send(1, kLockCancel, 0, "w");
      m.ExpectAnswer(1, kLockCancel, KV_OK, "cancel");
    } else {
      m.Down(1);
    }
    EXPECT_EQ(0u, LockModule_Stats().entries);
  }
}

// ---- Tokens.

TEST(LockTokensTest, TokensGoUpAcrossRestartsWhateverTheJournalKept) {
  // Two locks held, the later one given back, the daemon stopped: the earlier one
  // is reclaimed, and the next grant of the later one is above every token before.
  // Likewise when the journal is lost, or cannot be read.
  enum class After { kKept, kLost, kUnreadable };
  for (After after : {After::kKept, After::kLost, After::kUnreadable}) {
    SCOPED_TRACE(int(after));
    Journal j;
    LockGrant first, second;
    {
      ModuleUnderTest before(j.Options());
      before.Up(1);
      first = before.Acquired(1, "first");
      second = before.Acquired(1, "second");
      before.Send(1, kLockRelease, 0, "second");
      before.ExpectAnswer(1, kLockRelease, KV_OK, "second given back");
      LockModule_Stopping();
    }
    if (after == After::kLost) std::filesystem::remove(j.path);
    if (after == After::kUnreadable) WriteJournal(j.path, "kvipc-locks 1 7 40\nnot a line\n");
    ModuleUnderTest m(j.Options(20));
    m.Up(1);
    m.SendRaw(1, EncodeLockReclaim("first", first));
    m.ExpectAnswer(1, kLockReclaim, after == After::kLost ? LOCK_ERROR_LOST : KV_OK,
                   "the earlier one's reclaim");
    m.Send(1, kLockAcquire, after == After::kKept ? 0 : kLockWait, "second");
    if (after != After::kKept) {
      ASSERT_TRUE(GraceEnds(m));
    }
    uint64_t token = TokenSent(1);
    EXPECT_GT(token, second.token) << "the next grant of the later one";
  }
}

TEST(LockTokensTest, AReclaimNamingATokenNoDaemonIssuedIsLost) {
  Journal j;
  WriteJournal(j.path, "kvipc-locks 1 7 40\nnot a line\n");
  ModuleUnderTest m(j.Options(20));  // the grace ends at a turn's end, past 20 ms
  m.Up(1);
  m.Up(2);
  const uint64_t beyond[] = {~uint64_t(0), LockTokens::kTokenCeiling,
                             TokenFloorNow() + uint64_t(3600) * 1000000000};
  for (uint64_t token : beyond) {
    SCOPED_TRACE(token);
    m.SendRaw(1, EncodeLockReclaim("far-" + std::to_string(token), {token, 7}));
    m.ExpectAnswer(1, kLockReclaim, LOCK_ERROR_LOST, "a token from beyond the clock");
  }
  // A token some daemon could have issued is taken at its word in this grace.
  m.SendRaw(1, EncodeLockReclaim("near", {1000, 7}));
  m.ExpectAnswer(1, kLockReclaim, KV_OK, "a plausible token");
  m.Send(2, kLockAcquire, kLockWait, "fresh");
  ASSERT_TRUE(GraceEnds(m));
  uint64_t token = TokenSent(2);
  EXPECT_GT(token, 1000u);
  EXPECT_LT(token, LockTokens::kTokenCeiling) << "never past the ceiling, never wrapped";
}

// The options of a daemon with a journal and a shared table.
LockModuleOptions WithTable(const Journal& j, uint32_t grace_ms = 10000) {
  LockModuleOptions o = j.Options(grace_ms);
  o.table_socket = j.dir.path() + "/ipc.sock";
  return o;
}

TEST(LockGraceTest, SessionsOfTheSharedTableAreAwaitedAndTheGraceEndsOnceAllAreBack) {
  // Three sessions asked the previous daemon for its table, one went before the
  // daemon was killed. Its journal names the other two: nothing was held through
  // the daemon, yet the next daemon holds every name in its grace until both are
  // back, and keeps them in its own journal meanwhile.
  Journal j;
  const std::string copy = j.dir.path() + "/at-the-kill";
  {
    ModuleUnderTest before(WithTable(j));
    for (uintptr_t c : {1, 2, 3}) {
      before.Up(c);
      before.SendRaw(c, EncodeLockTableRequest(10 * c));
      before.ExpectAnswer(c, kLockTable, KV_OK, "the table");
    }
    before.Down(3);
    before.EndTurn();
    std::filesystem::copy_file(j.path, copy);
  }
  WriteJournal(j.path, ReadFile(copy));
  ModuleUnderTest m(WithTable(j, 60000));
  ASSERT_TRUE(LockModule_Stats().in_grace) << "two sessions may hold any name";
  const std::string own = ReadFile(j.path);
  EXPECT_NE(std::string::npos, own.find("s 10\n")) << own;
  EXPECT_NE(std::string::npos, own.find("s 20\n")) << own;
  EXPECT_EQ(std::string::npos, own.find("s 30\n")) << own;
  for (uintptr_t c : {4, 5, 6, 7}) m.Up(c);
  m.Send(4, kLockAcquire, 0, "y");
  m.ExpectAnswer(4, kLockAcquire, LOCK_ERROR_BUSY, "any name, while a session is awaited");
  m.Send(4, kLockAcquire, kLockWait, "x");
  EXPECT_TRUE(gOutbox[4].empty()) << "a waiter waits";
  // Session 10 is back with two reclaims: locks it took through the old table.
  m.SendRaw(5, EncodeLockBack(10, 2));
  m.SendRaw(5, EncodeLockReclaim("far", {~uint64_t(0), 7}));
  m.ExpectAnswer(5, kLockReclaim, LOCK_ERROR_LOST, "a token no daemon issued");
  m.SendRaw(5, EncodeLockReclaim("x", {0, 7}));
  m.ExpectAnswer(5, kLockReclaim, KV_OK, "a lock taken through the old table");
  m.SendRaw(6, EncodeLockReclaim("z", {0, 7}));
  m.ExpectAnswer(6, kLockReclaim, LOCK_ERROR_LOST, "from no session of the old table");
  m.SendRaw(6, EncodeLockBack(30, 0));
  EXPECT_TRUE(LockModule_Stats().in_grace) << "30 went before the kill; 20 is still awaited";
  m.Send(4, kLockAcquire, 0, "y");
  m.ExpectAnswer(4, kLockAcquire, LOCK_ERROR_BUSY, "20 may hold it");
  m.SendRaw(7, EncodeLockBack(20, 0));
  EXPECT_FALSE(LockModule_Stats().in_grace) << "every session is back: the grace is over";
  m.Send(4, kLockAcquire, 0, "y");
  m.ExpectAnswer(4, kLockAcquire, KV_OK, "no session reclaimed it: free");
  EXPECT_TRUE(gOutbox[4].empty()) << "x is 5's again; its waiter waits";
  m.Send(5, kLockRelease, 0, "x");
  m.ExpectAnswer(4, kLockAcquire, KV_OK, "the waiter, once the reclaimer let go");
}

TEST(LockGraceTest, ANameWaitedForWhileASessionIsAwaitedIsAbandonedIfItNeverComesBack) {
  Journal j;
  WriteJournal(j.path, "kvipc-locks 1 7 40\ns 10\ns 20\n");
  ModuleUnderTest m(WithTable(j, 20));
  ASSERT_TRUE(LockModule_Stats().in_grace);
  m.Up(1);
  m.Up(2);
  m.Send(1, kLockAcquire, kLockWait, "x");
  m.SendRaw(2, EncodeLockBack(10, 0));
  EXPECT_TRUE(gOutbox[1].empty()) << "20 may still hold x";
  ASSERT_TRUE(GraceEnds(m));
  m.ExpectAnswer(1, kLockAcquire, KV_LOCK_ABANDONED, "20 never came back: it may have held x");
  EXPECT_TRUE(LoadLockState(j.path).sessions.empty()) << "no longer awaited: " << ReadFile(j.path);
}

TEST(LockGraceTest, ASessionBackFromTheTableReclaimsAReservedNameByALaterGrantOnly) {
  // The journal shows x and y held by grants of daemon 7 (token 100). A session
  // of the table may hold such a name by a later grant of that daemon, through
  // its word; one that never used the table holds by the journal's grant or not.
  Journal j;
  WriteJournal(j.path, "kvipc-locks 1 7 200\n" + Held("x", 100, 7) + Held("y", 100, 7) +
                           Held("z", 100, 7) + "s 10\n");
  ModuleUnderTest m(WithTable(j, 60000));
  for (uintptr_t c : {1, 2}) m.Up(c);
  m.SendRaw(1, EncodeLockBack(10, 3));
  m.SendRaw(1, EncodeLockReclaim("x", {101, 7}));
  m.ExpectAnswer(1, kLockReclaim, KV_OK, "a later grant of the same daemon");
  m.SendRaw(1, EncodeLockReclaim("y", {99, 7}));
  m.ExpectAnswer(1, kLockReclaim, LOCK_ERROR_LOST, "an earlier grant");
  m.SendRaw(1, EncodeLockReclaim("z", {101, 8}));
  m.ExpectAnswer(1, kLockReclaim, LOCK_ERROR_LOST, "another daemon's grant");
  m.SendRaw(2, EncodeLockReclaim("y", {101, 7}));
  m.ExpectAnswer(2, kLockReclaim, LOCK_ERROR_LOST, "a later grant, not from the table");
  m.SendRaw(2, EncodeLockReclaim("y", {100, 7}));
  m.ExpectAnswer(2, kLockReclaim, KV_OK, "the journal's own grant");
}

// ---- The order of what a client hears.

TEST(LockJournalTest, AGrantIsInTheJournalBeforeItsAnswerIsSent) {
  // What the journal holds at the moment the grant's answer goes out is what a
  // daemon killed right then leaves: its holder must be able to reclaim from it.
  Journal j;
  const std::string copy = j.dir.path() + "/at-the-answer";
  LockGrant grant;
  {
    ModuleUnderTest before(j.Options());
    before.Up(1);
    gOnSend = [&](uintptr_t) {
      std::filesystem::copy_file(j.path, copy, std::filesystem::copy_options::overwrite_existing);
    };
    before.Send(1, kLockAcquire, 0, "kept");
    gOnSend = nullptr;
    grant = GrantIn(gOutbox[1].front());
    before.ExpectAnswer(1, kLockAcquire, KV_OK, "kept");
  }
  WriteJournal(j.path, ReadFile(copy));
  ModuleUnderTest after(j.Options(60000));
  EXPECT_EQ(1u, LockModule_Stats().reserved);
  after.Up(1);
  after.SendRaw(1, EncodeLockReclaim("kept", grant));
  after.ExpectAnswer(1, kLockReclaim, KV_OK, "the holder's reclaim");
}

TEST(LockJournalTest, ASessionIsInTheJournalBeforeItIsGivenTheTable) {
  // A daemon killed as it answers the table request leaves a journal naming the
  // session (refused, it is in lock_journal_posix_test.cc).
  Journal j;
  const std::string copy = j.dir.path() + "/at-the-answer";
  ModuleUnderTest m(WithTable(j));
  m.Up(1);
  m.Up(2);
  gOnSend = [&](uintptr_t) {
    std::filesystem::copy_file(j.path, copy, std::filesystem::copy_options::overwrite_existing);
  };
  m.SendRaw(1, EncodeLockTableRequest(41));
  gOnSend = nullptr;
  m.ExpectAnswer(1, kLockTable, KV_OK, "the table");
  EXPECT_NE(std::string::npos, ReadFile(copy).find("s 41\n")) << ReadFile(copy);
  m.SendRaw(2, EncodeLockRequest(kLockTable, 0, ""));
  m.ExpectAnswer(2, kLockTable, LOCK_ERROR_BAD_REQUEST, "a table request without a key");
}

TEST(LockHandOverTest, TheNextOwnersGrantIsSentBeforeTheReleasesAnswer) {
  // For each kind of next owner: a writer, or readers.
  for (bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "readers" : "a writer");
    ModuleUnderTest m;
    for (uintptr_t c : {1, 2, 3}) m.Up(c);
    m.Send(1, kLockAcquire, 0, "h");
    m.ExpectAnswer(1, kLockAcquire, KV_OK, "held");
    m.Send(2, kLockAcquire, uint8_t(kLockWait | (shared ? kLockShared : 0)), "h");
    if (shared) m.Send(3, kLockAcquire, uint8_t(kLockWait | kLockShared), "h");
    gSentTo.clear();
    m.Send(1, kLockRelease, 0, "h");
    std::vector<uintptr_t> expected =
        shared ? std::vector<uintptr_t>{2, 3, 1} : std::vector<uintptr_t>{2, 1};
    EXPECT_EQ(expected, gSentTo) << "the next owners' grants, then the release's answer";
  }
}

// ---- The budget, as the docs state it.

TEST(LockBudgetTest, TheDocumentedCountOfLocksAtTheBudgetIsWhatIsGranted) {
  std::ifstream doc(std::string(KV_SOURCE_DIR) + "/docs/architecture.md");
  std::stringstream text;
  text << doc.rdbuf();
  std::smatch found;
  std::string all = text.str();
  const std::regex figure(R"(([0-9][0-9,]*) locks of 255-byte names)");
  ASSERT_TRUE(std::regex_search(all, found, figure)) << "docs/architecture.md states no figure";
  std::string digits = found[1].str();
  digits.erase(std::remove(digits.begin(), digits.end(), ','), digits.end());
  const uint64_t documented = std::stoull(digits);
  LockModuleOptions options;
  options.max_locks_per_client = ~size_t(0);
  ModuleUnderTest m(options);
  m.Up(1);
  uint64_t granted = 0;
  for (;; ++granted) {
    std::string name = std::to_string(granted);
    name.resize(kMaxLockNameLength, '.');
    m.Send(1, kLockAcquire, 0, name);
    LockReply reply;
    ASSERT_TRUE(DecodeLockReply(reinterpret_cast<const uint8_t*>(gOutbox[1].front().data()),
                                gOutbox[1].front().size(), &reply));
    gOutbox[1].pop_front();
    if (reply.status != KV_OK) {
      EXPECT_EQ(LOCK_ERROR_TOO_MANY, reply.status);
      break;
    }
  }
  EXPECT_EQ(documented, granted);
}

TEST(LockBudgetTest, TheSlotsGivenToSessionsCountAgainstTheBudget) {
  // Room for one lock of a one-byte name and three given slots: the fourth slot is
  // not given (the session takes that name through the daemon), nor is a lock that
  // would pass the budget; a session that goes gives its slots' cost back.
  kvtest::TempDir dir;
  LockModuleOptions options;
  options.table_socket = dir.path() + "/ipc.sock";
  options.table_budget = (768 + 1) + 3 * 48;
  ModuleUnderTest m(options);
  m.Up(1);
  m.Up(2);
  m.Send(2, kLockAcquire, 0, "a");
  m.ExpectAnswer(2, kLockAcquire, KV_OK, "one lock");
  m.SendRaw(1, EncodeLockTableRequest(1001));
  m.ExpectAnswer(1, kLockTable, KV_OK, "the table");
  for (const char* name : {"s1", "s2", "s3"}) {
    m.Send(1, kLockSlot, 0, name);
    m.ExpectAnswer(1, kLockSlot, KV_OK, name);
  }
  EXPECT_EQ(768u + 1 + 3 * 48, LockModule_Stats().table_bytes);
  m.Send(1, kLockSlot, 0, "s4");
  m.ExpectAnswer(1, kLockSlot, KV_ERROR_NOT_AVAILABLE, "a slot past the budget");
  m.Send(1, kLockSlot, 0, "s1");
  m.ExpectAnswer(1, kLockSlot, KV_ERROR_NOT_AVAILABLE, "at the budget, even one it has");
  m.Send(2, kLockAcquire, 0, "b");
  m.ExpectAnswer(2, kLockAcquire, LOCK_ERROR_TOO_MANY, "the slots take the rest");
  m.Down(1);
  EXPECT_EQ(768u + 1, LockModule_Stats().table_bytes) << "the session's slots went with it";
  m.Up(3);
  m.SendRaw(3, EncodeLockTableRequest(1003));
  m.ExpectAnswer(3, kLockTable, KV_OK, "the table");
  m.Send(3, kLockSlot, 0, "s4");
  m.ExpectAnswer(3, kLockSlot, KV_OK, "room again");
}

TEST(LockWordsTest, ANameWhoseMarkWentIntoTheFilterIsNotFreeInTheSharedTable) {
  // A mark bound of one: "a" is left held, then "b"; a's mark goes into the filter
  // with its entry. A session given a's slot must not find its word free, or it
  // would take "a" there and never hear that it was abandoned.
  TempDir dir;
  LockModuleOptions options;
  options.table_socket = dir.path() + "/ipc.sock";
  options.max_abandoned_marks = 1;
  ModuleUnderTest m(options);
  for (uintptr_t id : {1, 2, 3}) m.Up(id);
  m.Send(1, kLockAcquire, 0, "a");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "a");
  m.Down(1);
  m.Send(2, kLockAcquire, 0, "b");
  m.ExpectAnswer(2, kLockAcquire, KV_OK, "b");
  m.Down(2);
  ASSERT_EQ(1u, LockModule_Stats().dropped);
  ASSERT_EQ(1u, LockModule_Stats().entries) << "a's entry went with its mark";
  SlotSeen a;
  ASSERT_NO_FATAL_FAILURE(SlotOf(m, 3, "a", &a));
  EXPECT_NE(WordView::kFree, ReadWord(a.table->Word(a.slot)).kind)
      << "a's word reads free: a session would take it without hearing it was abandoned";
  m.Send(3, kLockAcquire, 0, "a");
  m.ExpectAnswer(3, kLockAcquire, KV_LOCK_ABANDONED, "the next owner of a, through the daemon");
  m.Send(3, kLockRelease, 0, "a");
  m.ExpectAnswer(3, kLockRelease, KV_OK, "a given back");
  m.Send(3, kLockAcquire, 0, "a");
  m.ExpectAnswer(3, kLockAcquire, KV_OK, "told once");
}

}  // namespace
