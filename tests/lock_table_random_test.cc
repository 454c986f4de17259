// The lock module itself, in process through its real entry points, driven by long
// random sequences of the operations its clients make, and held after every step
// to the rules the model in model/ checks: one owner, grants in arrival order, the
// abandoned notice, nothing held or waited for by a client that has gone, a wait
// that would close a cycle of waits refused (found here by a search of its own). A
// reference table kept here says what every answer must be.
//
// Seeds: fixed ones always; KV_LOCK_RANDOM_SEED and KV_LOCK_RANDOM_STEPS run one
// more (CI passes a fresh seed). A failure prints the seed and the sequence.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ipc_module.h"
#include "lock_module.h"
#include "lock_module_harness.h"
#include "lock_protocol.h"
#include "lock_state.h"
#include "mark_filter.h"
#include "test_support.h"
#include "wire.h"

namespace {

using namespace kvipc;
using namespace kvtest;

// The reference: what the table must be after each step.
struct Waiting {
  uintptr_t client;
  bool shared;
  bool operator==(const Waiting&) const = default;
};
struct Reference {
  // The holders of each held lock in grant order: one alone, or readers.
  std::map<std::string, std::vector<uintptr_t>> holders;
  std::map<std::string, bool> shared;
  std::map<std::pair<std::string, uintptr_t>, uint64_t> granted_at;  // orders a gone client's
  std::map<std::string, std::deque<Waiting>> line;
  std::set<std::string> dead;      // a holder went away since the last grant, others hold it
  std::deque<std::string> marked;  // oldest first
  std::set<std::string> dropped;   // marks past the bound: in the filter
  std::deque<std::string> told;    // dropped names whose abandonment was told since
};

// Failed expectations of the running test so far: a run fails when this grows.
int FailedParts() {
  const ::testing::TestResult* r =
      ::testing::UnitTest::GetInstance()->current_test_info()->result();
  int n = 0;
  for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
  return n;
}

// A mark bound of 2 over 3 names: the bound is reached often, and so are the filter
// and the bounded "told" entries.
LockModuleOptions SmallMarkBound() {
  LockModuleOptions o;
  o.max_abandoned_marks = 2;
  return o;
}

class RandomRun : public ModuleUnderTest {
 public:
  RandomRun(uint64_t seed, int steps)
      : ModuleUnderTest(SmallMarkBound()), rng_(seed), seed_(seed), steps_(steps) {}

  void Run() {
    const int failed_before = FailedParts();
    for (int step = 0; step < steps_ && FailedParts() == failed_before; ++step) Step();
    EXPECT_GT(LockModule_Stats().dropped, 0u) << "the run never reached the mark bound";
    if (FailedParts() != failed_before)
      ADD_FAILURE() << "seed " << seed_ << "; the sequence:\n" << log_.str();
  }

 private:
  const char* Name() { return kNames[rng_() % 3]; }
  uintptr_t SomeClient() {
    if (gConnected.empty() || rng_() % 10 == 0) {
      uintptr_t c = next_++;
      Up(c);
      log_ << "up " << c << "\n";
      return c;
    }
    auto it = gConnected.begin();
    std::advance(it, rng_() % gConnected.size());
    return *it;
  }
  void ExpectSilence() {
    for (auto& [c, box] : gOutbox)
      EXPECT_TRUE(box.empty()) << "client " << c << " got an answer it should not";
  }
  bool Waits(uintptr_t c, const std::string& n) {
    const auto& l = ref_.line[n];
    return std::any_of(l.begin(), l.end(), [&](const Waiting& w) { return w.client == c; });
  }
  bool Holds(uintptr_t c, const std::string& n) {
    auto it = ref_.holders.find(n);
    return it != ref_.holders.end() &&
           std::find(it->second.begin(), it->second.end(), c) != it->second.end();
  }
  // An answer the module must have sent: checked at once, or, within a client's
  // going (whose waits and locks the module walks in its own order), at the end.
  void Expect(uintptr_t c, kvStatus status, const char* what) {
    if (gathering_)
      gathered_[c].push_back(status);
    else
      ExpectAnswer(c, kLockAcquire, status, what);
  }
  static bool Has(const std::deque<std::string>& d, const std::string& n) {
    return std::find(d.begin(), d.end(), n) != d.end();
  }
  static void Remove(std::deque<std::string>& d, const std::string& n) {
    d.erase(std::remove(d.begin(), d.end(), n), d.end());
  }
  void Grant(const std::string& n, uintptr_t c, bool shared, kvStatus status, const char* what) {
    ref_.holders[n].push_back(c);
    ref_.shared[n] = shared;
    ref_.granted_at[{n, c}] = ++grants_;
    if (status == KV_LOCK_ABANDONED && ref_.dropped.count(n) && !Has(ref_.told, n)) {
      ref_.told.push_back(n);
      if (ref_.told.size() > kMarkBound) ref_.told.pop_front();
    }
    Expect(c, status, what);
  }
  // The first waiters that may have the lock now: a writer alone, or a reader and
  // every reader right behind it. All hear the same.
  void GrantWaiters(const std::string& n, bool abandoned) {
    kvStatus status = abandoned || ref_.dead.count(n) ? KV_LOCK_ABANDONED : KV_OK;
    auto& l = ref_.line[n];
    while (!l.empty() && (!ref_.holders.count(n) || (ref_.shared[n] && l.front().shared))) {
      Waiting next = l.front();
      l.pop_front();
      Grant(n, next.client, next.shared, status, "hand-over");
      ref_.dead.erase(n);
    }
  }
  // c leaves the line of n: readers right behind a writer that left may join.
  void Leave(const std::string& n, uintptr_t c) {
    auto& l = ref_.line[n];
    l.erase(std::find_if(l.begin(), l.end(), [&](const Waiting& w) { return w.client == c; }));
    if (ref_.holders.count(n) && ref_.shared[n]) GrantWaiters(n, false);
  }
  // A holder lets go: when it was the last, the lock passes to the first in line
  // (told abandoned when a holder went away since the last grant), or nobody,
  // marked when abandoned; past the bound the oldest mark goes into the filter.
  void PassOn(const std::string& n, uintptr_t c, bool abandoned) {
    auto& h = ref_.holders[n];
    h.erase(std::find(h.begin(), h.end(), c));
    ref_.granted_at.erase({n, c});
    if (abandoned) ref_.dead.insert(n);
    if (!h.empty()) return;
    ref_.holders.erase(n);
    ref_.shared.erase(n);
    auto& l = ref_.line[n];
    if (l.empty()) {
      if (!ref_.dead.erase(n)) return;
      Remove(ref_.told, n);
      ref_.marked.push_back(n);
      if (ref_.marked.size() > kMarkBound) {
        ref_.dropped.insert(ref_.marked.front());
        ref_.marked.pop_front();
      }
      return;
    }
    GrantWaiters(n, false);
  }
  // What the next owner of a free lock hears.
  kvStatus FreeGrantStatus(const std::string& n) {
    if (Has(ref_.marked, n)) {
      Remove(ref_.marked, n);
      return KV_LOCK_ABANDONED;
    }
    return ref_.dropped.count(n) && !Has(ref_.told, n) ? KV_LOCK_ABANDONED : KV_OK;
  }

  // Whom a waiter at `place` in n's line (its length: a newcomer) waits for: the
  // holders, and the waiters before the run of shared waiters it is part of.
  std::vector<uintptr_t> Blockers(const std::string& n, size_t place, bool shared) {
    std::vector<uintptr_t> out = ref_.holders[n];
    const auto& line = ref_.line[n];
    size_t start = place;
    while (shared && start > 0 && line[start - 1].shared) --start;
    for (size_t k = 0; k < start; ++k) out.push_back(line[k].client);
    return out;
  }
  // Whether c, waiting for n, would wait for itself: every client it waits for,
  // through every wait of each, depth first.
  bool ClosesCycle(uintptr_t c, const std::string& n, bool shared) {
    std::set<uintptr_t> seen;
    std::vector<uintptr_t> next = Blockers(n, ref_.line[n].size(), shared);
    while (!next.empty()) {
      uintptr_t x = next.back();
      next.pop_back();
      if (x == c) return true;
      if (!seen.insert(x).second) continue;
      for (auto& [name, line] : ref_.line)
        for (size_t k = 0; k < line.size(); ++k)
          if (line[k].client == x)
            for (uintptr_t b : Blockers(name, k, line[k].shared)) next.push_back(b);
    }
    return false;
  }

  void Step() {
    uintptr_t c = SomeClient();
    std::string n = Name();
    bool owns = Holds(c, n);
    switch (rng_() % 6) {
      case 0:
      case 1: {  // acquire, waiting or not, shared or not
        bool wait = rng_() % 2, shared = rng_() % 2;
        log_ << "acquire " << c << " " << n << (wait ? " wait" : "") << (shared ? " shared" : "")
             << "\n";
        Send(c, kLockAcquire, uint8_t((wait ? kLockWait : 0) | (shared ? kLockShared : 0)), n);
        if (owns || Waits(c, n)) {
          ExpectAnswer(c, kLockAcquire, LOCK_ERROR_ALREADY_HELD, "acquire again");
        } else if (!ref_.holders.count(n)) {
          Grant(n, c, shared, FreeGrantStatus(n), "acquire");
        } else if (shared && ref_.shared[n] && ref_.line[n].empty()) {
          Grant(n, c, true, ref_.dead.erase(n) ? KV_LOCK_ABANDONED : KV_OK, "join the readers");
        } else if (!wait) {
          ExpectAnswer(c, kLockAcquire, LOCK_ERROR_BUSY, "acquire busy");
        } else if (ClosesCycle(c, n, shared)) {
          ExpectAnswer(c, kLockAcquire, LOCK_ERROR_DEADLOCK, "a wait that closes a cycle");
        } else {
          ref_.line[n].push_back({c, shared});
        }
        break;
      }
      case 2:  // release: a holder's, answered once passed on, or a stray one refused
        log_ << "release " << c << " " << n << (owns ? "" : " (not the owner)") << "\n";
        Send(c, kLockRelease, 0, n);
        if (owns) PassOn(n, c, false);
        ExpectAnswer(c, kLockRelease, owns ? KV_OK : LOCK_ERROR_NOT_OWNER, "release");
        break;
      case 3:  // cancel a wait (a deadline passed), or one that is not there
        log_ << "cancel " << c << " " << n << "\n";
        Send(c, kLockCancel, 0, n);
        if (Waits(c, n)) {
          auto& l = ref_.line[n];
          l.erase(
              std::find_if(l.begin(), l.end(), [&](const Waiting& w) { return w.client == c; }));
          ExpectAnswer(c, kLockCancel, KV_OK, "cancel");
          if (ref_.holders.count(n) && ref_.shared[n]) GrantWaiters(n, false);
        } else {
          ExpectAnswer(c, kLockCancel, LOCK_ERROR_NOT_WAITING, "cancel, not waiting");
        }
        break;
      case 4: {  // the client goes, holding and waiting as it does
        log_ << "down " << c << "\n";
        gConnected.erase(c);
        gOutbox.erase(c);
        gathering_ = true;
        for (const char* name : kNames)
          if (Waits(c, name)) Leave(name, c);
        std::vector<std::string> held;
        for (const auto& [name, h] : ref_.holders)
          if (Holds(c, name)) held.push_back(name);
        std::sort(held.begin(), held.end(), [&](const std::string& x, const std::string& y) {
          return ref_.granted_at[{x, c}] < ref_.granted_at[{y, c}];
        });
        module_->clientDown(H(c));
        for (const std::string& name : held) PassOn(name, c, true);
        gathering_ = false;
        // Each client's answers, in whichever order the module walked the locks.
        for (auto& [to, statuses] : gathered_) {
          std::vector<kvStatus> got;
          for (auto& box = gOutbox[to]; !box.empty(); box.pop_front()) {
            LockReply reply;
            ASSERT_TRUE(DecodeLockReply(reinterpret_cast<const uint8_t*>(box.front().data()),
                                        box.front().size(), &reply));
            EXPECT_EQ(kLockAcquire, reply.op) << "client " << to << " after a client went";
            got.push_back(reply.status);
          }
          std::sort(got.begin(), got.end());
          std::sort(statuses.begin(), statuses.end());
          EXPECT_EQ(statuses, got) << "the grants to client " << to << " after a client went";
        }
        gathered_.clear();
        break;
      }
      case 5:  // nothing but a look at the table
        break;
    }
    ExpectSilence();
    CheckList();
  }

  // The module's own list against the reference: owners and lines, in order.
  void CheckList() {
    uintptr_t observer = 0;  // an extra client, up only for the look
    Up(observer);
    Send(observer, kLockList, 0, "");
    std::vector<LockInfo> locks;
    for (const std::string& piece : gOutbox[observer]) {
      ASSERT_TRUE(DecodeLockList(reinterpret_cast<const uint8_t*>(piece.data()) + kReplyHeaderSize,
                                 piece.size() - kReplyHeaderSize, &locks));
    }
    gOutbox.erase(observer);
    module_->clientDown(H(observer));
    gConnected.erase(observer);
    ASSERT_EQ(ref_.holders.size(), locks.size()) << "locks held";
    for (const LockInfo& l : locks) {
      ASSERT_TRUE(ref_.holders.count(l.name)) << l.name << " is held by nobody";
      std::vector<uintptr_t> holders = {l.holder.client_id};
      for (const LockParty& h : l.more_holders) holders.push_back(h.client_id);
      EXPECT_EQ(ref_.holders[l.name], holders) << l.name << ": the holders, in grant order";
      EXPECT_EQ(ref_.shared[l.name], l.holder.shared) << l.name << ": the mode";
      EXPECT_TRUE(ref_.shared[l.name] || l.more_holders.empty())
          << l.name << ": a writer beside another holder";
      for (uintptr_t h : holders)
        EXPECT_TRUE(gConnected.count(h)) << l.name << ": held by a gone client";
      std::vector<Waiting> line;
      for (const LockParty& w : l.waiters) line.push_back({w.client_id, w.shared});
      EXPECT_TRUE(std::vector<Waiting>(ref_.line[l.name].begin(), ref_.line[l.name].end()) == line)
          << l.name << ": the line, in arrival order, with its modes";
    }
    for (const auto& [name, line] : ref_.line) {
      if (!ref_.holders.count(name)) {
        EXPECT_TRUE(line.empty()) << name << ": free while waited for";
      }
    }
  }

  static constexpr const char* kNames[] = {"a", "b", "c"};
  static constexpr size_t kMarkBound = 2;
  uint64_t grants_ = 0;
  bool gathering_ = false;
  std::map<uintptr_t, std::vector<kvStatus>> gathered_;
  std::mt19937_64 rng_;
  uint64_t seed_;
  int steps_;
  uintptr_t next_ = 1;
  Reference ref_;
  std::ostringstream log_;
};

TEST(LockTableTest, LocksPerClientAreBounded) {
  LockModuleOptions options;
  options.max_locks_per_client = 2;
  ModuleUnderTest m(options);
  m.Up(1);
  m.Up(2);
  m.Send(2, kLockAcquire, 0, "theirs");
  m.ExpectAnswer(2, kLockAcquire, KV_OK, "the other's lock");
  m.Send(1, kLockAcquire, 0, "a");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "first");
  m.Send(1, kLockAcquire, kLockWait, "theirs");  // a wait counts as well
  m.Send(1, kLockAcquire, 0, "b");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_TOO_MANY, "one past the bound");
  m.Send(1, kLockAcquire, 0, "a");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_ALREADY_HELD, "what it holds, still said so");
  m.Send(1, kLockRelease, 0, "a");
  m.ExpectAnswer(1, kLockRelease, KV_OK, "release");
  m.Send(1, kLockAcquire, 0, "b");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "room again after a release");
}

TEST(MarkFilterTest, AddedNamesAreAlwaysFoundOthersAtTheDocumentedRate) {
  // A table of fill levels: every added name is found; names never added are
  // found at close to the documented rate.
  for (uint64_t added : {4096u, 65536u, 262144u}) {
    SCOPED_TRACE(added);
    MarkFilter f;
    for (uint64_t i = 0; i < added; ++i) f.Add("dropped-" + std::to_string(i));
    for (uint64_t i = 0; i < added; ++i)
      ASSERT_TRUE(f.MayContain("dropped-" + std::to_string(i))) << i;
    constexpr uint64_t kProbes = 200000;
    uint64_t found = 0;
    for (uint64_t i = 0; i < kProbes; ++i) found += f.MayContain("clean-" + std::to_string(i));
    double rate = double(found) / kProbes, expected = MarkFilter::FalseAbandonedRate(added);
    EXPECT_LE(rate, expected * 1.5 + 5.0 / kProbes) << "documented " << expected;
    EXPECT_GE(rate, expected * 0.5 - 5.0 / kProbes) << "documented " << expected;
  }
}

TEST(LockTableTest, HoldersAreNamedWithTheirCounts) {
  ModuleUnderTest m;
  for (uintptr_t c : {1, 2, 3}) m.Up(c);
  EXPECT_TRUE(LockModule_Holders().empty());
  for (const char* name : {"x", "y"}) {
    m.Send(3, kLockAcquire, 0, name);
    m.ExpectAnswer(3, kLockAcquire, KV_OK, name);
  }
  m.Send(1, kLockAcquire, 0, "z");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "z");
  m.Send(2, kLockAcquire, kLockWait, "z");  // a waiter holds nothing
  std::vector<LockHolder> holders = LockModule_Holders();
  ASSERT_EQ(2u, holders.size());
  EXPECT_EQ(1u, holders[0].client_id);
  EXPECT_EQ(1001u, holders[0].process_id);
  EXPECT_EQ(1u, holders[0].locks);
  EXPECT_EQ(3u, holders[1].client_id);
  EXPECT_EQ(2u, holders[1].locks);
}

TEST(LockTableTest, TheWholeTableHasABudgetAndTheLogNamesWhoWasRefused) {
  LockModuleOptions options;
  options.table_budget = 3 * (768 + 1) + 96;  // three one-byte names and one wait
  ModuleUnderTest m(options);
  m.Up(1);
  m.Up(2);
  for (const char* name : {"a", "b", "c"}) {
    m.Send(1, kLockAcquire, 0, name);
    m.ExpectAnswer(1, kLockAcquire, KV_OK, name);
  }
  m.Send(2, kLockAcquire, kLockWait, "a");  // the wait still fits
  m.Send(1, kLockAcquire, 0, "d");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_TOO_MANY, "a fourth name");
  m.Send(1, kLockAcquire, 0, "e");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_TOO_MANY, "a fifth name");
  m.Send(2, kLockAcquire, kLockWait, "b");
  m.ExpectAnswer(2, kLockAcquire, LOCK_ERROR_TOO_MANY, "a second wait");
  std::vector<std::string> refusals;
  for (const std::string& line : gLog)
    if (line.find("budget") != std::string::npos) refusals.push_back(line);
  ASSERT_EQ(2u, refusals.size()) << "once per client";
  EXPECT_NE(std::string::npos, refusals[0].find("client 1 (pid 1001)")) << refusals[0];
  EXPECT_NE(std::string::npos, refusals[1].find("client 2 (pid 1002)")) << refusals[1];
  // What is given back makes room again.
  m.Send(1, kLockRelease, 0, "c");
  m.ExpectAnswer(1, kLockRelease, KV_OK, "release");
  m.Send(1, kLockAcquire, 0, "d");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "room again");
}

TEST(LockTableTest, AbandonedEntriesPastTheMarkBoundAreFreed) {
  // One client leaves holding 16 times the mark bound: the table keeps entries for
  // the bound only, and every next owner still hears that the lock was abandoned.
  ModuleUnderTest m;
  m.Up(1);
  m.Up(2);
  const size_t n = 16 * kMaxAbandonedMarks;
  for (size_t i = 0; i < n; ++i) {
    m.Send(1, kLockAcquire, 0, "left-" + std::to_string(i));
    m.ExpectAnswer(1, kLockAcquire, KV_OK, "acquire");
  }
  m.Down(1);
  EXPECT_EQ(kMaxAbandonedMarks, LockModule_Stats().entries);
  for (size_t i = 0; i < n; i += 97) {
    m.Send(2, kLockAcquire, 0, "left-" + std::to_string(i));
    m.ExpectAnswer(2, kLockAcquire, KV_LOCK_ABANDONED, "a lock its owner left held");
  }
}

TEST(LockTableTest, AfterADaemonEndedHoldingLocksOnlyTheirReclaimsTakeThemUntilTheGraceEnds) {
  kvtest::TempDir dir;
  LockModuleOptions options;
  options.state_file = LockStatePath(dir.path() + "/ipc.sock.lock");
  LockGrant kept, dropped;
  {
    ModuleUnderTest before(options);
    before.Up(1);
    kept = before.Acquired(1, "kept");
    dropped = before.Acquired(1, "dropped");
    LockModule_Stopping();  // a stop with both held: they stay in the journal
  }
  options.grace_ms = 200;
  ModuleUnderTest after(options);
  EXPECT_TRUE(LockModule_Stats().in_grace);
  EXPECT_EQ(2u, LockModule_Stats().reserved);
  for (uintptr_t c : {1, 2, 3, 4}) after.Up(c);
  // New acquires of a kept lock wait (or are refused at once); other names are served.
  after.Send(2, kLockAcquire, kLockWait, "dropped");
  after.Send(3, kLockAcquire, 0, "kept");
  after.ExpectAnswer(3, kLockAcquire, LOCK_ERROR_BUSY, "kept for its holder");
  after.Send(3, kLockAcquire, 0, "unrelated");
  after.ExpectAnswer(3, kLockAcquire, KV_OK, "a name nobody held");
  // A reclaim with another grant is refused; the holder's own gets it back, as it was.
  std::string wrong = EncodeLockReclaim("kept", {kept.token + 1, kept.generation});
  after.SendRaw(4, wrong);
  after.ExpectAnswer(4, kLockReclaim, LOCK_ERROR_LOST, "a grant that was not the holder's");
  after.SendRaw(1, EncodeLockReclaim("kept", kept));
  LockGrant back = GrantIn(gOutbox[1].front());
  after.ExpectAnswer(1, kLockReclaim, KV_OK, "the holder's reclaim");
  EXPECT_EQ(kept.token, back.token);
  EXPECT_EQ(kept.generation, back.generation);
  // "dropped" is not reclaimed: when the grace ends its waiter gets it, told that
  // its holder went away with it, and a late reclaim finds it lost.
  ASSERT_TRUE(kvtest::WaitUntil([] {
    std::vector<std::string> events;
    std::vector<ClientHandle> subscribers;
    LockModule_EndTurn(&events, &subscribers);
    return !LockModule_Stats().in_grace;
  }));
  after.ExpectAnswer(2, kLockAcquire, KV_LOCK_ABANDONED, "not reclaimed within the grace");
  after.SendRaw(1, EncodeLockReclaim("dropped", dropped));
  after.ExpectAnswer(1, kLockReclaim, LOCK_ERROR_LOST, "a reclaim after the grace");
  after.Send(1, kLockAcquire, 0, "fresh");
  EXPECT_GT(GrantIn(gOutbox[1].front()).token, dropped.token) << "tokens go on counting";
  after.ExpectAnswer(1, kLockAcquire, KV_OK, "fresh");
}

TEST(LockStateTest, JournalReadsBackWhatWasHeldAndDistrustsWhatItCannotRead) {
  kvtest::TempDir dir;
  const std::string path = dir.path() + "/state";
  // As a daemon makes it: this user's alone.
  auto write = [&](const std::string& text) {
    kvipc::PlatformFiles().Remove(path, nullptr);
    std::unique_ptr<kvipc::SeamFile> f;
    size_t wrote = 0;
    ASSERT_EQ(KV_OK, kvipc::PlatformFiles().Open(path, kvipc::FileMode::kCreate, &f, nullptr));
    ASSERT_EQ(KV_OK, f->Write(text.data(), text.size(), &wrote, nullptr));
  };
  struct Case {
    const char* what;
    std::string text;
    bool readable;
    size_t held, abandoned;
  };
  const std::string head = "kvipc-locks 1 7 40\n";
  const Case cases[] = {
      {"held, freed, held again, abandoned", head + "g 41 7 61\ng 42 7 62\nf 61\ng 43 7 63\na 62\n",
       true, 1, 1},
      {"a last line cut short was never acted on", head + "g 41 7 61\ng 42 7 6", true, 1, 0},
      {"a line it does not know", head + "g 41 7 61\nzz\n", false, 1, 0},
      {"a name that is no name", head + "g 41 7 0061\n", false, 0, 0},
      {"not a journal", "hello\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text);
    LockState st = LoadLockState(path);
    EXPECT_TRUE(st.found);
    EXPECT_EQ(c.readable, st.readable);
    EXPECT_EQ(c.held, st.held.size());
    EXPECT_EQ(c.abandoned, st.abandoned.size());
  }
  write(head + "g 41 7 61\n");
  LockState st = LoadLockState(path);
  ASSERT_EQ(1u, st.held.size());
  EXPECT_EQ("a", st.held[0].name);
  EXPECT_EQ(41u, st.held[0].grant.token);
  EXPECT_EQ(7u, st.held[0].grant.generation);
  EXPECT_EQ(41u, st.last_token);
  EXPECT_FALSE(LoadLockState(dir.path() + "/none").found);
}

TEST(LockTableRandomTest, FixedSeeds) {
  for (uint64_t seed : {1u, 2u, 3u, 42u, 1234567u}) {
    SCOPED_TRACE(seed);
    RandomRun(seed, 3000).Run();
  }
}

TEST(LockTableRandomTest, SeedFromTheEnvironment) {
  const char* seed = getenv("KV_LOCK_RANDOM_SEED");
  if (seed == nullptr) GTEST_SKIP() << "set KV_LOCK_RANDOM_SEED (and KV_LOCK_RANDOM_STEPS) to run";
  const char* steps = getenv("KV_LOCK_RANDOM_STEPS");
  printf("lock table random run: seed %s\n", seed);
  RandomRun(strtoull(seed, nullptr, 10), steps ? atoi(steps) : 100000).Run();
}

}  // namespace
