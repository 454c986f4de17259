// The shared lock table: its word protocol case by case, with real threads and
// real processes, and the daemon's side kept bounded while another process
// scribbles over the whole region.

#include "lock_table_shm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "shared_mapping.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvipc::LockTable;
using kvipc::MakeTag;
using kvipc::WordView;
using kvtest::Subprocess;

const uint64_t kTagA = MakeTag(1, 0x1234567);
constexpr size_t kLifeUnit = 4;  // the header's unit that holds the daemon's life word
const uint64_t kTagB = MakeTag(2, 0x2345678);

struct Table {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 7);
  std::unique_ptr<LockTable> t;
  explicit Table(uint32_t slots = 16) {
    std::string why;
    EXPECT_EQ(LockTable::Create(place, slots, 7, &t, &why), KV_OK) << why;
  }
  // Where a helper process finds it.
  std::string where() const { return kvtest::SharedRegionPath(t->descriptor(), place); }
  // A session's view of it, as one opened from the descriptor a daemon passes.
  kvStatus Open(std::unique_ptr<LockTable>* out, std::string* why = nullptr) const {
    return LockTable::Open(place, kvtest::OpenSharedRegion(where()), out, why);
  }
};

TEST(LockTableShmTest, WordsReadAsTheDaemonSeesThem) {
  struct Case {
    uint64_t word;
    WordView::Kind kind;
    uint64_t tag;
    bool contended;
  } cases[] = {
      {0, WordView::kFree, 0, false},
      {2, WordView::kSlow, 0, false},
      {kTagA, WordView::kHeld, kTagA, false},
      {kTagA | 1, WordView::kHeld, kTagA, true},
      {1, WordView::kHanded, 0, true},                     // released, the daemon's to hand on
      {3, WordView::kGarbage, 0, false},                   // SLOW with the bit
      {0x0000000012345678, WordView::kGarbage, 0, false},  // session 0
      {kTagA | 2, WordView::kGarbage, 0, false},           // a tag with the SLOW bit
      {uint64_t(5) << 32, WordView::kGarbage, 0, false},   // no secret
  };
  for (const Case& c : cases) {
    WordView v = kvipc::ReadWord(c.word);
    EXPECT_EQ(v.kind, c.kind) << std::hex << c.word;
    EXPECT_EQ(v.tag, c.tag) << std::hex << c.word;
    EXPECT_EQ(v.contended, c.contended) << std::hex << c.word;
  }
}

TEST(LockTableShmTest, FastPathCaseByCase) {
  enum Op { kAcquire, kRelease };
  struct Case {
    uint64_t before;
    bool observe;
    Op op;
    int result;  // LockTable::Acquired or ::Released, as int
    uint64_t after;
  } cases[] = {
      {0, false, kAcquire, int(LockTable::Acquired::kYes), kTagA},
      {0, true, kAcquire, int(LockTable::Acquired::kObserved), 0},
      {kTagB, false, kAcquire, int(LockTable::Acquired::kNotFree), kTagB},
      {kTagA, false, kAcquire, int(LockTable::Acquired::kNotFree), kTagA},
      {2, false, kAcquire, int(LockTable::Acquired::kNotFree), 2},
      {0xDEAD, false, kAcquire, int(LockTable::Acquired::kNotFree), 0xDEAD},
      {kTagA, false, kRelease, int(LockTable::Released::kYes), 0},
      {kTagA, true, kRelease, int(LockTable::Released::kYes), 0},
      {kTagA | 1, false, kRelease, int(LockTable::Released::kTurnedOver), 1},
      {1, false, kAcquire, int(LockTable::Acquired::kNotFree), 1},
      {1, false, kRelease, int(LockTable::Released::kNotMine), 1},
      {kTagB, false, kRelease, int(LockTable::Released::kNotMine), kTagB},
      {kTagB | 1, false, kRelease, int(LockTable::Released::kNotMine), kTagB | 1},
      {0, false, kRelease, int(LockTable::Released::kNotMine), 0},
      {2, false, kRelease, int(LockTable::Released::kNotMine), 2},
  };
  Table tab;
  ASSERT_TRUE(tab.t);
  ASSERT_EQ(tab.t->AssignSlot(3, "name"), KV_OK);
  for (const Case& c : cases) {
    tab.t->Exchange(3, c.before);
    tab.t->SetObserve(c.observe);
    int got =
        c.op == kAcquire ? int(tab.t->FastAcquire(3, kTagA)) : int(tab.t->FastRelease(3, kTagA));
    EXPECT_EQ(got, c.result) << std::hex << "before " << c.before << " op " << c.op;
    EXPECT_EQ(tab.t->Word(3), c.after) << std::hex << "before " << c.before << " op " << c.op;
  }
}

TEST(LockTableShmTest, TheDaemonsSideCaseByCase) {
  Table tab;
  LockTable& t = *tab.t;
  ASSERT_EQ(t.AssignSlot(0, "a"), KV_OK);
  // A session's words taken when it goes: its own tag, marked or not; never another's.
  struct Case {
    uint64_t before;
    bool taken;
    uint64_t after;
  } takes[] = {{kTagA, true, 2}, {kTagA | 1, true, 2}, {kTagB, false, kTagB},
               {0, false, 0},    {2, false, 2},        {0xBAD1, false, 0xBAD1}};
  for (const Case& c : takes) {
    t.Exchange(0, c.before);
    EXPECT_EQ(t.TakeFrom(0, kTagA), c.taken) << std::hex << c.before;
    EXPECT_EQ(t.Word(0), c.after) << std::hex << c.before;
  }
  // Marking: a held word gets the bit and names its holder; nothing else changes.
  struct Mark {
    uint64_t before, holder, after;
  } marks[] = {
      {kTagA, kTagA, kTagA | 1}, {kTagA | 1, kTagA, kTagA | 1}, {0, 0, 0}, {2, 0, 2}, {3, 0, 3}};
  for (const Mark& m : marks) {
    t.Exchange(0, m.before);
    EXPECT_EQ(t.MarkContended(0), m.holder) << std::hex << m.before;
    EXPECT_EQ(t.Word(0), m.after) << std::hex << m.before;
  }
  // Out of range, every call is refused and touches nothing.
  for (uint32_t slot : {t.slots(), t.slots() + 1, 0xFFFFFFFFu}) {
    EXPECT_EQ(t.AssignSlot(slot, "x"), KV_ERROR_INVALID_ARG);
    EXPECT_EQ(t.Word(slot), kvipc::kWordSlow);
    EXPECT_FALSE(t.Swap(slot, 0, kTagA));
    EXPECT_EQ(t.Exchange(slot, kTagA), kvipc::kWordSlow);
    EXPECT_FALSE(t.TakeFrom(slot, kTagA));
    EXPECT_EQ(t.MarkContended(slot), 0u);
    EXPECT_EQ(t.FastAcquire(slot, kTagA), LockTable::Acquired::kNotFree);
    EXPECT_EQ(t.FastRelease(slot, kTagA), LockTable::Released::kNotMine);
    EXPECT_FALSE(t.SlotIs(slot, "x"));
  }
}

TEST(LockTableShmTest, ASlotKnowsItsName) {
  Table tab;
  std::string long_name(300, 'n');
  ASSERT_EQ(tab.t->AssignSlot(1, "foopy"), KV_OK);
  ASSERT_EQ(tab.t->AssignSlot(2, long_name), KV_OK);
  EXPECT_TRUE(tab.t->SlotIs(1, "foopy"));
  EXPECT_FALSE(tab.t->SlotIs(1, "foopz"));
  EXPECT_FALSE(tab.t->SlotIs(1, "foop"));
  EXPECT_TRUE(tab.t->SlotIs(2, long_name));
  EXPECT_FALSE(tab.t->SlotIs(2, long_name + "x"));
  EXPECT_FALSE(tab.t->SlotIs(2, std::string(299, 'n') + "m"));  // same head, same length
  // A session sees what the daemon wrote.
  std::unique_ptr<LockTable> other;
  std::string why;
  ASSERT_EQ(tab.Open(&other, &why), KV_OK) << why;
  EXPECT_EQ(other->slots(), tab.t->slots());
  EXPECT_GE(other->slots(), 16u);
  EXPECT_EQ(other->generation(), 7u);
  EXPECT_TRUE(other->SlotIs(1, "foopy"));
}

// Threads of one process, each a session of its own, on one word; a stand-in for
// the daemon marks the word now and then, so that releases also turn it over.
TEST(LockTableShmTest, ThreadsNeverHoldAWordTogether) {
  Table tab;
  LockTable& t = *tab.t;
  constexpr int kThreads = 8, kRounds = 20000;
  uint64_t counter = 0;  // guarded by the word: TSan sees a race if it is not
  std::atomic<bool> done{false};
  std::thread marker([&] {
    while (!done) {
      t.MarkContended(0);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  std::atomic<int> turned{0}, lost{0};
  std::atomic<uint64_t> rounds{0};
  // Past its rounds a thread goes on until the marker has met a held word (on a
  // busy machine it may not have run yet), within the bound.
  auto until = std::chrono::steady_clock::now() + kvtest::kWaitBound;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      uint64_t tag = MakeTag(uint32_t(i + 1), uint32_t(0x100 + i));
      for (int r = 0; r < kRounds || (turned == 0 && std::chrono::steady_clock::now() < until);
           ++r) {
        while (t.FastAcquire(0, tag) != LockTable::Acquired::kYes) std::this_thread::yield();
        ++counter;
        // The first hold lasts until the marker has met it, so that at least one
        // release is turned over however a loaded machine schedules the threads.
        if (i == 0 && r == 0) {
          EXPECT_TRUE(kvtest::WaitUntil([&] { return (t.Word(0) & kvipc::kWordContended) != 0; }));
        }
        if (t.FastRelease(0, tag) == LockTable::Released::kTurnedOver) {
          ++turned;  // nobody queued: the stand-in daemon frees it
          if (!t.Swap(0, kvipc::kWordHanded, kvipc::kWordFree)) ++lost;
        }
        ++rounds;
      }
    });
  for (auto& th : threads) th.join();
  done = true;
  marker.join();
  EXPECT_EQ(counter, rounds.load());
  EXPECT_GE(rounds.load(), uint64_t(kThreads) * kRounds);
  EXPECT_GT(turned.load(), 0) << "the marker never met a held word";
  EXPECT_EQ(lost.load(), 0) << "words turned over were not HANDED when the daemon came";
  EXPECT_EQ(t.Word(0), kvipc::kWordFree);
}

// The observe flag switched on mid-run, meeting a session that holds a word, or
// one that releases and takes it again and again: any hold still on once the
// daemon's sweep is over has its word marked, so that its release goes through
// the daemon.
TEST(LockTableShmTest, HoldsOnAfterTheObserveSweepReleaseThroughTheDaemon) {
  Table tab;
  LockTable& t = *tab.t;
  int met = 0, unmarked = 0;
  for (int round = 0; round < 300; ++round) {
    t.SetObserve(false);
    t.Exchange(0, kvipc::kWordFree);
    std::atomic<bool> go{false}, swept{false};
    std::thread daemon([&] {
      while (!go) std::this_thread::yield();
      t.SetObserve(true);
      t.MarkAllHeld(1);
      swept = true;
    });
    ASSERT_EQ(t.FastAcquire(0, kTagA), LockTable::Acquired::kYes);
    go = true;
    // Every other round the first hold lasts until the sweep is over; the others
    // release and take again as fast as they can, racing the flag.
    if (round % 2 == 0) {
      ASSERT_TRUE(kvtest::WaitUntil([&] { return swept.load(); }));
    }
    bool holding = true;
    while (holding) {
      if (swept) {
        ++met;
        if (t.FastRelease(0, kTagA) != LockTable::Released::kTurnedOver) ++unmarked;
        break;
      }
      if (t.FastRelease(0, kTagA) == LockTable::Released::kTurnedOver)
        t.Swap(0, kvipc::kWordSlow, kvipc::kWordFree);  // the stand-in daemon; nobody waits
      holding = t.FastAcquire(0, kTagA) == LockTable::Acquired::kYes;
    }
    daemon.join();
  }
  EXPECT_GT(met, 0) << "no hold lasted past the sweep: the test saw nothing";
  EXPECT_EQ(unmarked, 0) << "of " << met << " holds on after the sweep were not marked";
}

KV_TEST_HELPER(hammer_word) {
  std::unique_ptr<LockTable> t;
  if (KV_FAILED(LockTable::Open(args.at(0), kvtest::OpenSharedRegion(args.at(0)), &t))) return 2;
  uint64_t tag = MakeTag(uint32_t(std::stoul(args.at(1))), 0x777);
  int rounds = std::stoi(args.at(2));
  for (int r = 0; r < rounds; ++r) {
    while (t->FastAcquire(0, tag) != LockTable::Acquired::kYes) std::this_thread::yield();
    // Slot 1's word is a plain counter: a read and a write, no atomic increment,
    // so that two holders at once lose counts.
    t->Exchange(1, t->Word(1) + 1);
    if (t->FastRelease(0, tag) != LockTable::Released::kYes) return 3;
  }
  return 0;
}

TEST(LockTableShmTest, ProcessesNeverHoldAWordTogether) {
  Table tab;
  constexpr int kProcesses = 4, kRounds = 20000;
  std::vector<std::unique_ptr<Subprocess>> children;
  for (int i = 0; i < kProcesses; ++i)
    children.push_back(std::make_unique<Subprocess>(kvtest::HelperArgv(
        "hammer_word", {tab.where(), std::to_string(i + 1), std::to_string(kRounds)})));
  // Spinning holders hand the word on slowly when other work takes the CPUs (under
  // wine with every core busy, past the usual bound): a bound of its own.
  for (auto& c : children) EXPECT_EQ(c->Wait(std::chrono::seconds(150)), 0) << c->Stderr();
  EXPECT_EQ(tab.t->Word(1), uint64_t(kProcesses) * kRounds);
  EXPECT_EQ(tab.t->Word(0), kvipc::kWordFree);
}

TEST(LockTableShmTest, OpenRefusesWhatIsNotATable) {
  constexpr uint64_t kOnePastFit = ~0ull;  // one slot more than the region holds
  struct Case {
    const char* what;
    int unit;
    uint64_t value;
  } cases[] = {
      {"wrong magic", 0, 0x1122334455667788ull},
      {"another version", 0, 0x544C564Bull | (uint64_t(9) << 32) | (uint64_t(64) << 48)},
      {"another slot size", 0, 0x544C564Bull | (uint64_t(1) << 32) | (uint64_t(32) << 48)},
      {"more slots than fit", 1, kOnePastFit},
      {"no slots", 1, 0},
  };
  for (const Case& c : cases) {
    Table tab;
    std::unique_ptr<kvipc::SharedMapping> raw;
    ASSERT_EQ(kvipc::SharedMapping::Open(tab.place, kvtest::OpenSharedRegion(tab.where()), &raw),
              KV_OK);
    uint64_t value = c.value == kOnePastFit ? tab.t->slots() + 1 : c.value;
    std::atomic_ref<uint64_t>(static_cast<uint64_t*>(raw->base())[c.unit]).store(value);
    std::unique_ptr<LockTable> t;
    std::string why;
    EXPECT_EQ(tab.Open(&t, &why), IPC_ERROR_PROTOCOL) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
  }
  std::unique_ptr<LockTable> t;
  kvtest::TempDir dir;
  EXPECT_EQ(LockTable::Open(kvipc::LockTablePlace(dir.path() + "/none.sock", 1), -1, &t, nullptr),
            KV_ERROR_NOT_AVAILABLE);
}

// A session keeps mapping the table after its daemon has let it go, and sees at
// once that it must not use it: no word is won, none given back, in it.
TEST(LockTableShmTest, ATableItsDaemonLetGoIsNeverUsed) {
  auto tab = std::make_unique<Table>();
  std::unique_ptr<LockTable> session;
  ASSERT_EQ(tab->Open(&session), KV_OK);
  ASSERT_EQ(session->FastAcquire(1, kTagA), LockTable::Acquired::kYes);
  EXPECT_TRUE(session->DaemonAlive());
  tab.reset();
  EXPECT_FALSE(session->DaemonAlive());
  EXPECT_EQ(session->FastAcquire(0, kTagA), LockTable::Acquired::kGone);
  EXPECT_EQ(session->FastRelease(1, kTagA), LockTable::Released::kGone);
  EXPECT_EQ(session->Word(1), kTagA) << "a release went into a dead table";
  // And a table whose daemon has gone is not opened at all.
  std::unique_ptr<LockTable> late;
  Table other;
  std::string where = other.where();
  int descriptor = kvtest::OpenSharedRegion(where);
  other.t.reset();
  std::string why;
  EXPECT_EQ(LockTable::Open(other.place, descriptor, &late, &why), KV_ERROR_NOT_AVAILABLE) << why;
}

// Makes a table as a daemon does, says where it is, and waits to be killed.
KV_TEST_HELPER(table_maker) {
  std::unique_ptr<LockTable> t;
  if (KV_FAILED(LockTable::Create(args.at(0), 16, 3, &t))) return 2;
  printf("at %s\n", kvtest::SharedRegionPath(t->descriptor(), args.at(0)).c_str());
  fflush(stdout);
  std::this_thread::sleep_for(2 * kvtest::kWaitBound);  // killed long before
  return 0;
}

// The daemon killed outright, with no chance to say so: the system marks its life
// word as the process ends, and a session's next acquire sees it.
TEST(LockTableShmTest, ADaemonKilledOutrightLeavesATableNoSessionUses) {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 3);
  Subprocess maker(kvtest::HelperArgv("table_maker", {place}));
  ASSERT_TRUE(maker.WaitForOutput("\n")) << maker.Stderr();
  std::string out = maker.Stdout();
  std::string where = out.substr(out.find("at ") + 3);
  where = where.substr(0, where.find('\n'));
  std::unique_ptr<LockTable> session;
  std::string why;
  ASSERT_EQ(LockTable::Open(place, kvtest::OpenSharedRegion(where), &session, &why), KV_OK) << why;
  ASSERT_EQ(session->FastAcquire(0, kTagA), LockTable::Acquired::kYes);
  ASSERT_EQ(session->FastRelease(0, kTagA), LockTable::Released::kYes);
  maker.Kill(kvtest::kSigKill);
  maker.Wait();
  EXPECT_FALSE(session->DaemonAlive());
  EXPECT_EQ(session->FastAcquire(0, kTagA), LockTable::Acquired::kGone);
}

// Writes random values over the whole region, header and all, until killed; all
// but the daemon's life word, which a fresh open must find live (what a written
// life word does is in lock_fast_path_test).
KV_TEST_HELPER(scribble) {
  std::unique_ptr<kvipc::SharedMapping> raw;
  if (KV_FAILED(kvipc::SharedMapping::Open(args.at(0), kvtest::OpenSharedRegion(args.at(0)), &raw)))
    return 2;
  uint64_t* units = static_cast<uint64_t*>(raw->base());
  size_t count = raw->size() / 8;
  std::mt19937_64 random(42);
  const uint64_t interesting[] = {0, 1, 2, 3, kTagA, kTagA | 1, kTagB, ~0ull};
  printf("scribbling\n");
  fflush(stdout);
  const uint64_t magic = std::atomic_ref<uint64_t>(units[0]).load();
  const uint64_t fit = (raw->size() - kvipc::kTableHeaderSize) / kvipc::kTableSlotSize;
  const uint64_t counts[] = {0, 1, fit, fit + 1, 0xFFFFFFFFull, 0x7FFFFFFFull << 32};
  // Until killed, or past twice the wait bound: a test that crashed leaves no
  // scribbler behind for long.
  const auto until = std::chrono::steady_clock::now() + 2 * kvtest::kWaitBound;
  for (uint64_t n = 0;; ++n) {
    if (n % 65536 == 0 && std::chrono::steady_clock::now() > until) return 0;
    uint64_t r = random();
    if (r % 16 == 0) {
      // Now and then a header that looks right but for its slot count.
      std::atomic_ref<uint64_t>(units[0]).store(magic, std::memory_order_relaxed);
      std::atomic_ref<uint64_t>(units[1]).store(counts[(r >> 4) % 6], std::memory_order_relaxed);
      continue;
    }
    uint64_t value = (r & 1) != 0 ? interesting[(r >> 1) % 8] : random();
    size_t unit = (r >> 8) % count;
    if (unit == kLifeUnit) continue;
    std::atomic_ref<uint64_t>(units[unit]).store(value, std::memory_order_relaxed);
  }
}

// Another process writes garbage everywhere while this one works the table from
// both sides: every call returns, nothing reads outside the region, and a table
// opened afresh is either refused or sized within the region.
TEST(LockTableShmTest, TheDaemonsSideStaysBoundedUnderScribbling) {
  Table tab(64);
  LockTable& t = *tab.t;
  const uint32_t slots = t.slots();
  for (uint32_t s = 0; s < t.slots(); ++s)
    ASSERT_EQ(t.AssignSlot(s, "n" + std::to_string(s)), KV_OK);
  Subprocess scribbler(kvtest::HelperArgv("scribble", {tab.where()}));
  ASSERT_TRUE(scribbler.WaitForOutput("scribbling")) << scribbler.Stderr();
  std::mt19937 random(7);
  int calls = 0, opened = 0;
  // 20,000 calls at least, and on until a fresh open has passed the header's
  // checks (the scribbler writes a table's header now and then), within the bound.
  auto until = std::chrono::steady_clock::now() + kvtest::kWaitBound;
  for (int i = 0; i < 20000 || (opened == 0 && std::chrono::steady_clock::now() < until); ++i) {
    uint32_t slot = random() % (t.slots() + 8);  // some out of range
    switch (i % 8) {
      case 0:
        t.FastAcquire(slot, kTagA);
        break;
      case 1:
        t.FastRelease(slot, kTagA);
        break;
      case 2:
        t.TakeFrom(slot, kTagB);
        break;
      case 3:
        t.MarkContended(slot);
        break;
      case 4:
        t.MarkAllHeld(t.slots());
        break;
      case 5:
        t.SlotIs(slot, "n3");
        break;
      case 6:
        kvipc::ReadWord(t.Word(slot));
        break;
      case 7: {
        std::unique_ptr<LockTable> fresh;
        if (i % 32 == 7 && KV_SUCCEEDED(tab.Open(&fresh))) {
          ++opened;
          EXPECT_LE(fresh->slots(), t.slots());
          fresh->FastAcquire(fresh->slots() - 1, kTagA);
        }
        break;
      }
    }
    ++calls;
  }
  scribbler.Kill(kvtest::kSigKill);
  scribbler.Wait();
  EXPECT_GE(calls, 20000);
  EXPECT_GT(opened, 0) << "no header passed for a table's: the bounds of a fresh open went untried";
  EXPECT_EQ(t.slots(), slots) << "the table's size was re-read from the scribbled header";
}

}  // namespace
