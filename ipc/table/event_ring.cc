#include "event_ring.h"

#include <algorithm>
#include <chrono>

#include "shared_mapping.h"
#include "why.h"

namespace kvipc {
namespace {

constexpr uint32_t kMagic = 0x5245564Bu;  // "KVER"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kEntrySize = 16;
constexpr size_t kRegionHeader = 4096;
constexpr size_t kRingHeader = 128;
constexpr size_t kRingBytes = kRingHeader + size_t(kRingEntries) * kEntrySize;
static_assert(kRingBytes == 65536, "a ring is 64 KiB, whole pages");
constexpr uint32_t kMaxRings = 4096;
// Region header units.
constexpr int kUnitMagic = 0, kUnitCount = 1;
// Ring header units.
// Ring header units: the session's line, then the daemon's, so that neither
// side's writes move the other's line.
constexpr int kUnitHead = 0, kUnitTail = 8, kUnitRefused = 9;
// Entry units and states.
constexpr int kUnitWhat = 0, kUnitTime = 1;
constexpr uint8_t kPending = 1, kDone = 2, kVoid = 3;

uint64_t Pack(uint32_t slot, RingEvent kind, uint8_t state) {
  return uint64_t(slot) | (uint64_t(kind) << 32) | (uint64_t(state) << 40);
}

}  // namespace

uint64_t RingClockNs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

EventRings::EventRings(std::unique_ptr<SharedMapping> mapping, uint32_t rings)
    : mapping_(std::move(mapping)),
      base_(static_cast<uint64_t*>(mapping_->base())),
      rings_(rings),
      tails_(rings, 0),
      last_ns_(rings, 0) {}

EventRings::~EventRings() = default;

std::shared_ptr<const int> EventRings::descriptor() const {
  return mapping_->descriptor();
}

kvStatus EventRings::Create(const std::string& place, uint32_t rings,
                            std::unique_ptr<EventRings>* out, std::string* why) {
  if (rings == 0 || rings > kMaxRings) {
    SetWhy(why, "an event ring region of " + std::to_string(rings) + " rings");
    return KV_ERROR_INVALID_ARG;
  }
  std::unique_ptr<SharedMapping> mapping;
  kvStatus rv = SharedMapping::Create(place, kRegionHeader + rings * kRingBytes, &mapping, why);
  if (KV_FAILED(rv)) return rv;
  out->reset(new EventRings(std::move(mapping), rings));
  uint64_t* base = (*out)->base_;
  std::atomic_ref<uint64_t>(base[kUnitCount])
      .store(uint64_t(rings) | (uint64_t(kRingEntries) << 32));
  // The magic last: a reader that sees it sees the rest.
  std::atomic_ref<uint64_t>(base[kUnitMagic])
      .store(uint64_t(kMagic) | (uint64_t(kVersion) << 32) | (uint64_t(kEntrySize) << 48),
             std::memory_order_release);
  return KV_OK;
}

kvStatus EventRings::Open(const std::string& place, int descriptor,
                          std::unique_ptr<EventRings>* out, std::string* why) {
  std::unique_ptr<SharedMapping> mapping;
  kvStatus rv = SharedMapping::Open(place, descriptor, &mapping, why);
  if (KV_FAILED(rv)) return rv;
  if (mapping->size() < kRegionHeader) {
    SetWhy(why, place + ": too short for event rings");
    return IPC_ERROR_PROTOCOL;
  }
  uint64_t* base = static_cast<uint64_t*>(mapping->base());
  uint64_t magic = std::atomic_ref<uint64_t>(base[kUnitMagic]).load(std::memory_order_acquire);
  uint64_t count = std::atomic_ref<uint64_t>(base[kUnitCount]).load();
  uint64_t rings = count & 0xFFFFFFFFu;
  if (uint32_t(magic) != kMagic || uint16_t(magic >> 32) != kVersion ||
      uint16_t(magic >> 48) != kEntrySize || (count >> 32) != kRingEntries || rings == 0 ||
      rings > (mapping->size() - kRegionHeader) / kRingBytes) {
    SetWhy(why, place + ": not event rings of this version");
    return IPC_ERROR_PROTOCOL;
  }
  out->reset(new EventRings(std::move(mapping), uint32_t(rings)));
  return KV_OK;
}

std::atomic_ref<uint64_t> EventRings::RingUnit(uint32_t ring, int unit) const {
  return std::atomic_ref<uint64_t>(base_[(kRegionHeader + ring * kRingBytes) / 8 + unit]);
}

std::atomic_ref<uint64_t> EventRings::EntryUnit(uint32_t ring, uint64_t index, int unit) const {
  size_t at = kRegionHeader + ring * kRingBytes + kRingHeader + (index % kRingEntries) * kEntrySize;
  return std::atomic_ref<uint64_t>(base_[at / 8 + unit]);
}

EventRings::Drained EventRings::Drain(uint32_t ring, const std::function<void(const Entry&)>& take,
                                      uint64_t* open_from_ns) {
  *open_from_ns = 1;
  if (ring >= rings_) return Drained::kGarbage;
  // The clock before the head: an entry begun after the head was read has a later
  // time (its session marks the head busy before it reads the clock). And after
  // it: no entry the head covers can be later.
  const uint64_t before_ns = RingClockNs();
  const uint64_t word = RingUnit(ring, kUnitHead).load();
  const uint64_t now_ns = RingClockNs();
  const uint64_t head = word >> 1;
  const bool busy = (word & 1) != 0;
  uint64_t& tail = tails_[ring];
  if (head < tail || head - tail > kRingEntries) return Drained::kGarbage;
  Drained result = Drained::kOk;
  uint64_t pending = 0;
  for (; tail < head; ++tail) {
    uint64_t what = EntryUnit(ring, tail, kUnitWhat).load(std::memory_order_acquire);
    uint64_t t = EntryUnit(ring, tail, kUnitTime).load(std::memory_order_relaxed);
    uint8_t state = uint8_t(what >> 40), kind = uint8_t(what >> 32);
    bool known = (kind == uint8_t(RingEvent::kGrant) || kind == uint8_t(RingEvent::kRelease)) &&
                 (what >> 48) == 0 && state >= kPending && state <= kVoid;
    if (!known || t > now_ns || t < last_ns_[ring]) {
      result = Drained::kGarbage;
      break;
    }
    if (state == kPending) {
      pending = t;
      break;
    }
    last_ns_[ring] = t;
    if (state == kDone) take({uint32_t(what), RingEvent(kind), t});
  }
  RingUnit(ring, kUnitTail).store(tail, std::memory_order_release);
  // What may still come: from a pending entry on; from the last entry's time while
  // one is being begun (its time is not earlier than any before it); else from
  // the clock read before the head.
  if (pending != 0)
    *open_from_ns = pending;
  else if (busy)
    *open_from_ns = std::max<uint64_t>(last_ns_[ring], 1);
  else
    *open_from_ns = before_ns;
  return result;
}

bool EventRings::HasGrant(uint32_t ring, uint32_t slot) const {
  if (ring >= rings_) return false;
  const uint64_t head = RingUnit(ring, kUnitHead).load(std::memory_order_acquire) >> 1;
  const uint64_t tail = tails_[ring];
  if (head < tail || head - tail > kRingEntries) return false;
  for (uint64_t i = tail; i < head; ++i) {
    uint64_t what = EntryUnit(ring, i, kUnitWhat).load(std::memory_order_acquire);
    uint8_t state = uint8_t(what >> 40);
    if (uint32_t(what) == slot && uint8_t(what >> 32) == uint8_t(RingEvent::kGrant) &&
        (state == kPending || state == kDone))
      return true;
  }
  return false;
}

void EventRings::Reset(uint32_t ring) {
  if (ring >= rings_) return;
  tails_[ring] = 0;
  last_ns_[ring] = 0;
  RingUnit(ring, kUnitHead).store(0);
  RingUnit(ring, kUnitTail).store(0);
  RingUnit(ring, kUnitRefused).store(0);
}

void EventRings::Refuse(uint32_t ring) {
  if (ring < rings_) RingUnit(ring, kUnitRefused).store(1);
}

std::unique_ptr<EventRings::Writer> EventRings::WriterOf(uint32_t ring) {
  if (ring >= rings_) return nullptr;
  return std::unique_ptr<Writer>(new Writer(this, ring));
}

EventRings::Writer::Writer(EventRings* rings, uint32_t ring)
    : rings_(rings), ring_(ring), head_(rings->RingUnit(ring, kUnitHead).load() >> 1) {}

bool EventRings::Writer::Begin(RingEvent kind, uint32_t slot) {
  if (rings_->RingUnit(ring_, kUnitRefused).load() != 0) return false;
  const uint64_t tail = rings_->RingUnit(ring_, kUnitTail).load(std::memory_order_acquire);
  // A tail the daemon could not have written is as good as a full ring.
  if (tail > head_ || head_ - tail > kRingEntries) return false;
  const uint64_t used = head_ - tail;
  const uint64_t need = kind == RingEvent::kGrant ? used + owed_ + 2 : used + 1;
  if (need > kRingEntries) return false;
  // Busy before the clock is read: a drain that finds the head not busy knows
  // that whatever comes next is later than its own clock.
  std::atomic_ref<uint64_t> head = rings_->RingUnit(ring_, kUnitHead);
  head.store((head_ << 1) | 1);
  rings_->EntryUnit(ring_, head_, kUnitTime).store(RingClockNs(), std::memory_order_relaxed);
  rings_->EntryUnit(ring_, head_, kUnitWhat)
      .store(Pack(slot, kind, kPending), std::memory_order_relaxed);
  // Before the word's swap, a read-modify-write that releases what came before
  // it: whoever sees the word changed sees this entry.
  head.store(++head_ << 1, std::memory_order_release);
  open_kind_ = kind;
  open_slot_ = slot;
  return true;
}

void EventRings::Writer::End(bool happened) {
  rings_->EntryUnit(ring_, head_ - 1, kUnitWhat)
      .store(Pack(open_slot_, open_kind_, happened ? kDone : kVoid), std::memory_order_release);
  if (open_kind_ == RingEvent::kRelease) {
    Forget(open_slot_);
  } else if (happened && !Records(open_slot_)) {
    recorded_.push_back(open_slot_);
    ++owed_;
  }
}

void EventRings::Writer::Forget(uint32_t slot) {
  auto it = std::find(recorded_.begin(), recorded_.end(), slot);
  if (it == recorded_.end()) return;
  *it = recorded_.back();
  recorded_.pop_back();
  --owed_;
}

}  // namespace kvipc
