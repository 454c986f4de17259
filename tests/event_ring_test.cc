// The sessions' event rings: a session's writer against the daemon's drain, the
// room a grant keeps for its release, and a ring written over by another process,
// which the drain refuses without reading past it.

#include "event_ring.h"

#include <gtest/gtest.h>

#include "lock_table_shm.h"
#include "shared_mapping.h"
#include "test_support.h"

namespace {

using kvipc::EventRings;
using kvipc::kRingEntries;
using kvipc::RingEvent;

constexpr size_t kRegionHeader = 4096, kRingBytes = 65536, kRingHeader = 128;
constexpr int kHead = 0, kTail = 8;

struct Rings {
  kvtest::TempDir dir;
  std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 9) + "-rings";
  std::unique_ptr<EventRings> daemon, session;
  std::unique_ptr<kvipc::SharedMapping> raw;  // what any process of the user can write
  Rings() {
    std::string why;
    EXPECT_EQ(EventRings::Create(place, 4, &daemon, &why), KV_OK) << why;
    std::string where = kvtest::SharedRegionPath(daemon->descriptor(), place);
    EXPECT_EQ(EventRings::Open(place, kvtest::OpenSharedRegion(where), &session, &why), KV_OK)
        << why;
    EXPECT_EQ(kvipc::SharedMapping::Open(place, kvtest::OpenSharedRegion(where), &raw, &why), KV_OK)
        << why;
    for (uint32_t r = 0; r < 4; ++r) daemon->Reset(r);
  }
  std::atomic_ref<uint64_t> Unit(size_t at) {
    return std::atomic_ref<uint64_t>(static_cast<uint64_t*>(raw->base())[at / 8]);
  }
  std::atomic_ref<uint64_t> RingUnit(uint32_t ring, int unit) {
    return Unit(kRegionHeader + ring * kRingBytes + unit * 8);
  }
  std::atomic_ref<uint64_t> EntryUnit(uint32_t ring, uint64_t index, int unit) {
    return Unit(kRegionHeader + ring * kRingBytes + kRingHeader + (index % kRingEntries) * 16 +
                unit * 8);
  }
  // Everything the drain takes from `ring` now.
  std::vector<EventRings::Entry> Drain(uint32_t ring, EventRings::Drained* result = nullptr,
                                       uint64_t* pending = nullptr) {
    std::vector<EventRings::Entry> out;
    uint64_t p = 0;
    EventRings::Drained r = daemon->Drain(
        ring, [&](const EventRings::Entry& e) { out.push_back(e); }, &p);
    if (result != nullptr) *result = r;
    if (pending != nullptr) *pending = p;
    return out;
  }
};

TEST(EventRingTest, EntriesComeOutInOrderAndAPendingOneHoldsTheRest) {
  Rings r;
  auto w = r.session->WriterOf(1);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(r.session->WriterOf(4), nullptr) << "a ring past the region";
  ASSERT_TRUE(w->Begin(RingEvent::kGrant, 7));
  w->End(true);
  EXPECT_TRUE(w->Records(7));
  ASSERT_TRUE(w->Begin(RingEvent::kGrant, 8));
  w->End(false);  // the word's swap did not take: nothing to tell
  EXPECT_FALSE(w->Records(8));
  ASSERT_TRUE(w->Begin(RingEvent::kRelease, 7));
  EXPECT_TRUE(r.daemon->HasGrant(1, 7));
  EXPECT_FALSE(r.daemon->HasGrant(1, 8)) << "a void grant counts for nothing";
  uint64_t pending = 0;
  auto got = r.Drain(1, nullptr, &pending);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].slot, 7u);
  EXPECT_EQ(got[0].kind, RingEvent::kGrant);
  EXPECT_GE(pending, got[0].t_ns) << "the release is not settled yet";
  const uint64_t release_at = pending;
  w->End(true);
  EXPECT_FALSE(w->Records(7));
  got = r.Drain(1, nullptr, &pending);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, RingEvent::kRelease);
  EXPECT_EQ(got[0].t_ns, release_at);
  EXPECT_GT(pending, release_at) << "all settled: open from the drain's clock on";
  EXPECT_FALSE(r.daemon->HasGrant(1, 7));
  // An entry being begun: open from the ring's last time.
  r.RingUnit(1, kHead).store(r.RingUnit(1, kHead).load() | 1);
  EXPECT_TRUE(r.Drain(1, nullptr, &pending).empty());
  EXPECT_EQ(pending, release_at);
  EXPECT_TRUE(r.Drain(0).empty()) << "another ring holds nothing";
}

// A grant is recorded only with room for the release of every recorded holding,
// its own too: holders can always record their releases, and a full ring sends
// the next grant through the daemon until the daemon has drained it.
TEST(EventRingTest, AFullRingRefusesGrantsButNeverAnOwedRelease) {
  Rings r;
  auto w = r.session->WriterOf(0);
  uint32_t held = 0;
  while (w->Begin(RingEvent::kGrant, held)) {
    w->End(true);
    ++held;
  }
  EXPECT_EQ(held, kRingEntries / 2);
  for (uint32_t slot = 0; slot < held; ++slot) {
    ASSERT_TRUE(w->Begin(RingEvent::kRelease, slot)) << "slot " << slot;
    w->End(true);
  }
  EXPECT_FALSE(w->Begin(RingEvent::kGrant, 0)) << "the ring is full";
  EXPECT_EQ(r.Drain(0).size(), size_t(kRingEntries));
  int pairs = 0;
  for (; w->Begin(RingEvent::kGrant, 1); ++pairs) {
    w->End(true);
    ASSERT_TRUE(w->Begin(RingEvent::kRelease, 1));
    w->End(true);
  }
  EXPECT_EQ(pairs, int(kRingEntries / 2)) << "each grant keeps room for its release";
}

TEST(EventRingTest, ARefusedRingTakesNothingUntilItIsGivenAgain) {
  Rings r;
  auto w = r.session->WriterOf(2);
  r.daemon->Refuse(2);
  EXPECT_FALSE(w->Begin(RingEvent::kGrant, 1));
  r.daemon->Reset(2);
  EXPECT_TRUE(w->Begin(RingEvent::kGrant, 1));
}

// What another process may write into a ring: the drain takes what came before
// it, refuses the rest, and stays within the region.
TEST(EventRingTest, GarbageInARingIsRefusedWithoutHarm) {
  const uint64_t grant = 1 | (uint64_t(RingEvent::kGrant) << 32) | (uint64_t(2) << 40);
  struct Case {
    const char* what;
    uint64_t head;      // entries the ring's head claims (one good one first)
    uint64_t word;      // the second entry's first unit
    int64_t time_from;  // the second entry's time, from now
    size_t taken;       // good entries the drain takes before it refuses
  } cases[] = {
      {"a head past the ring", kRingEntries + 5, grant, 0, 0},
      {"a head that went round", ~uint64_t(0) >> 1, grant, 0, 0},
      {"an unknown kind", 2, 1 | (uint64_t(9) << 32) | (uint64_t(2) << 40), 0, 1},
      {"an unknown state", 2, 1 | (uint64_t(1) << 32) | (uint64_t(7) << 40), 0, 1},
      {"bits past the state", 2, grant | (uint64_t(1) << 50), 0, 1},
      {"a time to come", 2, grant, 1'000'000'000'000, 1},
      {"a time before the one before", 2, grant, -2'000'000'000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rings r;
    const uint64_t now = kvipc::RingClockNs();
    r.EntryUnit(3, 0, 0).store(grant);
    r.EntryUnit(3, 0, 1).store(now - 1'000'000'000);
    r.EntryUnit(3, 1, 0).store(c.word);
    r.EntryUnit(3, 1, 1).store(now - 1'000'000'000 + uint64_t(c.time_from));
    r.RingUnit(3, kHead).store(c.head << 1);
    EventRings::Drained result;
    EXPECT_EQ(r.Drain(3, &result).size(), c.taken);
    EXPECT_EQ(result, EventRings::Drained::kGarbage);
    EXPECT_TRUE(r.Drain(2).empty()) << "the other rings are as they were";
    EXPECT_EQ(r.Drain(2, &result).size(), 0u);
    EXPECT_EQ(result, EventRings::Drained::kOk);
  }
  Rings r;
  EventRings::Drained result;
  uint64_t pending = 0;
  EXPECT_EQ(r.daemon->Drain(
                99, [](const EventRings::Entry&) {}, &pending),
            EventRings::Drained::kGarbage)
      << "a ring past the region";
  // The tail written over by another process: the daemon keeps its own.
  auto w = r.session->WriterOf(1);
  ASSERT_TRUE(w->Begin(RingEvent::kGrant, 5));
  w->End(true);
  r.RingUnit(1, kTail).store(77);
  EXPECT_FALSE(w->Begin(RingEvent::kRelease, 5)) << "a tail past the head: as full";
  EXPECT_EQ(r.Drain(1, &result).size(), 1u);
  EXPECT_EQ(result, EventRings::Drained::kOk);
}

TEST(EventRingTest, OnlyARegionOfRingsOpens) {
  kvtest::TempDir dir;
  const std::string place = kvipc::LockTablePlace(dir.path() + "/t.sock", 3);
  std::unique_ptr<kvipc::LockTable> table;
  ASSERT_EQ(kvipc::LockTable::Create(place, 16, 3, &table), KV_OK);
  std::unique_ptr<EventRings> rings;
  std::string why;
  EXPECT_EQ(
      EventRings::Open(
          place, kvtest::OpenSharedRegion(kvtest::SharedRegionPath(table->descriptor(), place)),
          &rings, &why),
      IPC_ERROR_PROTOCOL)
      << "a lock table is no region of rings";
  EXPECT_NE(why, "");
  EXPECT_EQ(EventRings::Create(place + "-none", 0, &rings), KV_ERROR_INVALID_ARG);
}

}  // namespace
