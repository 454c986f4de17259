#include "lock_table_shm.h"

#include <algorithm>
#include <cstring>

#include "daemon_life.h"
#include "fnv1a.h"
#include "process_ids.h"
#include "shared_mapping.h"
#include "why.h"

namespace kvipc {
namespace {

static_assert(std::atomic_ref<uint64_t>::is_always_lock_free,
              "the lock word needs a 64-bit compare-and-swap (cmpxchg8b on 32-bit x86)");

constexpr uint32_t kMagic = 0x544C564Bu;  // "KVLT"
constexpr uint32_t kVersion = 2;
constexpr int kUnitsPerSlot = kTableSlotSize / 8;
constexpr size_t kPage = 4096;
constexpr int kHeaderUnits = kTableHeaderSize / 8;
// A daemon's loop on one word gives up after this many lost swaps: a session
// changes a word at most twice per call, so more means a writer of garbage.
constexpr int kSwapBound = 64;
// Header units.
constexpr int kUnitMagic = 0, kUnitCount = 1, kUnitGeneration = 2, kUnitObserve = 3, kUnitLife = 4;
// Slot units.
constexpr int kUnitWord = 0, kUnitToken = 1, kUnitHash = 2, kUnitName = 3;

// The name's length and first bytes as the slot keeps them (6 units).
void PackName(std::string_view name, uint64_t units[6]) {
  unsigned char bytes[48] = {};
  uint16_t len = uint16_t(std::min<size_t>(name.size(), 0xFFFF));
  bytes[0] = uint8_t(len);
  bytes[1] = uint8_t(len >> 8);
  memcpy(bytes + 2, name.data(), std::min(name.size(), kSlotNameHead));
  memcpy(units, bytes, sizeof(bytes));
}

}  // namespace

WordView ReadWord(uint64_t word) {
  if (word == kWordFree) return {WordView::kFree, 0, false};
  if (word == kWordHanded) return {WordView::kHanded, 0, true};
  if (word == kWordSlow) return {WordView::kSlow, 0, false};
  uint64_t tag = word & ~kWordContended;
  bool session = (tag >> 32) != 0, secret = ((tag >> 2) & 0x3FFFFFFFu) != 0;
  if (session && secret && (tag & 2) == 0) return {WordView::kHeld, tag, (word & 1) != 0};
  return {WordView::kGarbage, 0, false};
}

uint64_t NameHash(std::string_view name) {
  return Fnv1a(name);
}

LockTable::LockTable(std::unique_ptr<SharedMapping> mapping, uint32_t slots, uint64_t generation)
    : mapping_(std::move(mapping)),
      base_(static_cast<uint64_t*>(mapping_->base())),
      slots_(slots),
      generation_(generation) {}

LockTable::~LockTable() = default;

uint32_t* LockTable::LifeWord() const {
  // The unit's low half (little-endian), 4-byte aligned.
  return reinterpret_cast<uint32_t*>(base_ + kUnitLife);
}

std::shared_ptr<const int> LockTable::descriptor() const {
  return mapping_->descriptor();
}

bool LockTable::DaemonAlive() const {
  return watch_ == nullptr || watch_->Alive();
}

kvStatus LockTable::Create(const std::string& place, uint32_t slots, uint64_t generation,
                           std::unique_ptr<LockTable>* out, std::string* why) {
  if (slots == 0 || slots > (0x7FFFFFFFu - kTableHeaderSize) / kTableSlotSize) {
    SetWhy(why, "a lock table of " + std::to_string(slots) + " slots");
    return KV_ERROR_INVALID_ARG;
  }
  // Whole pages, every byte of them slots: the size a reader learns from the
  // system (a Windows view is whole pages) is then the size the header gives.
  size_t size = (kTableHeaderSize + size_t(slots) * kTableSlotSize + kPage - 1) / kPage * kPage;
  slots = uint32_t((size - kTableHeaderSize) / kTableSlotSize);
  std::unique_ptr<SharedMapping> mapping;
  kvStatus rv = SharedMapping::Create(place, size, &mapping, why);
  if (KV_FAILED(rv)) return rv;
  out->reset(new LockTable(std::move(mapping), slots, generation));
  LockTable& t = **out;
  auto unit = [&](int i) { return std::atomic_ref<uint64_t>(t.base_[i]); };
  unit(kUnitCount).store(uint64_t(slots) | (uint64_t(CurrentProcessId()) << 32));
  unit(kUnitGeneration).store(generation);
  unit(kUnitObserve).store(0);
  if (rv = LifeMark::Start(t.LifeWord(), &t.mark_, why); KV_FAILED(rv)) {
    out->reset();
    return rv;
  }
  // The magic last: a reader that sees it sees the rest.
  unit(kUnitMagic)
      .store(uint64_t(kMagic) | (uint64_t(kVersion) << 32) | (uint64_t(kTableSlotSize) << 48),
             std::memory_order_release);
  return KV_OK;
}

kvStatus LockTable::Open(const std::string& place, int descriptor, std::unique_ptr<LockTable>* out,
                         std::string* why) {
  std::unique_ptr<SharedMapping> mapping;
  kvStatus rv = SharedMapping::Open(place, descriptor, &mapping, why);
  if (KV_FAILED(rv)) return rv;
  if (mapping->size() < kTableHeaderSize) {
    SetWhy(why, place + ": too short for a lock table");
    return IPC_ERROR_PROTOCOL;
  }
  uint64_t* base = static_cast<uint64_t*>(mapping->base());
  uint64_t magic = std::atomic_ref<uint64_t>(base[kUnitMagic]).load(std::memory_order_acquire);
  uint64_t count = std::atomic_ref<uint64_t>(base[kUnitCount]).load() & 0xFFFFFFFFu;
  uint64_t generation = std::atomic_ref<uint64_t>(base[kUnitGeneration]).load();
  if (uint32_t(magic) != kMagic || uint16_t(magic >> 32) != kVersion ||
      uint16_t(magic >> 48) != kTableSlotSize) {
    SetWhy(why, place + ": not a lock table of this version");
    return IPC_ERROR_PROTOCOL;
  }
  if (count == 0 || count > (mapping->size() - kTableHeaderSize) / kTableSlotSize) {
    SetWhy(why, place + ": its header claims " + std::to_string(count) +
                    " slots, more than its size holds");
    return IPC_ERROR_PROTOCOL;
  }
  std::unique_ptr<LockTable> table(new LockTable(std::move(mapping), uint32_t(count), generation));
  table->watch_ = LifeWatch::Open(table->LifeWord());
  if (table->watch_ == nullptr) {
    SetWhy(why, place + ": its daemon has gone");
    return KV_ERROR_NOT_AVAILABLE;
  }
  *out = std::move(table);
  return KV_OK;
}

std::atomic_ref<uint64_t> LockTable::Unit(uint32_t slot, int unit) const {
  return std::atomic_ref<uint64_t>(base_[kHeaderUnits + size_t(slot) * kUnitsPerSlot + unit]);
}

std::atomic_ref<uint64_t> LockTable::WordRef(uint32_t slot) const {
  return Unit(slot, kUnitWord);
}

LockTable::Acquired LockTable::FastAcquire(uint32_t slot, uint64_t tag, bool recorded,
                                           uint64_t* token) {
  if (slot >= slots_) return Acquired::kNotFree;
  if (!recorded && Observe()) return Acquired::kObserved;
  uint64_t expected = kWordFree;
  if (!WordRef(slot).compare_exchange_strong(expected, tag)) return Acquired::kNotFree;
  // The daemon's death is in the life word before its socket closes, so before
  // any next daemon can grant: read after the swap, a word won in a dead table is
  // never taken for a lock.
  if (!DaemonAlive()) {
    expected = tag;
    WordRef(slot).compare_exchange_strong(expected, kWordFree);
    return Acquired::kGone;
  }
  // The daemon stores the flag, then marks every held word; this side swaps, then
  // reads the flag (both sequentially consistent): one of the two sees the other.
  if (!recorded && Observe()) {
    expected = tag;
    if (WordRef(slot).compare_exchange_strong(expected, kWordFree)) return Acquired::kObserved;
    // Marked meanwhile: the daemon knows this holder.
  }
  // Held: nobody else grants this name until it is released, which comes after.
  uint64_t mine = Unit(slot, kUnitToken).fetch_add(1) + 1;
  if (token != nullptr) *token = mine;
  return Acquired::kYes;
}

LockTable::Released LockTable::FastRelease(uint32_t slot, uint64_t tag) {
  if (slot >= slots_) return Released::kNotMine;
  if (!DaemonAlive()) return Released::kGone;
  uint64_t expected = tag;
  if (WordRef(slot).compare_exchange_strong(expected, kWordFree)) return Released::kYes;
  if (expected != (tag | kWordContended)) return Released::kNotMine;
  // Only the daemon marks a word, and only this session frees its own: the swap
  // fails only when another process wrote over the word just now.
  if (WordRef(slot).compare_exchange_strong(expected, kWordHanded)) return Released::kTurnedOver;
  return Released::kNotMine;
}

bool LockTable::SlotIs(uint32_t slot, std::string_view name) const {
  if (slot >= slots_) return false;
  uint64_t units[6];
  PackName(name, units);
  if (Unit(slot, kUnitHash).load(std::memory_order_relaxed) != NameHash(name)) return false;
  for (int i = 0; i < 6; ++i)
    if (Unit(slot, kUnitName + i).load(std::memory_order_relaxed) != units[i]) return false;
  return true;
}

kvStatus LockTable::AssignSlot(uint32_t slot, std::string_view name, uint64_t floor) {
  if (slot >= slots_) return KV_ERROR_INVALID_ARG;
  uint64_t units[6];
  PackName(name, units);
  Unit(slot, kUnitHash).store(NameHash(name), std::memory_order_relaxed);
  for (int i = 0; i < 6; ++i) Unit(slot, kUnitName + i).store(units[i], std::memory_order_relaxed);
  Unit(slot, kUnitToken).store(floor);
  WordRef(slot).store(kWordFree);
  return KV_OK;
}

uint64_t LockTable::Word(uint32_t slot) const {
  return slot < slots_ ? WordRef(slot).load() : kWordSlow;
}

uint64_t LockTable::Token(uint32_t slot) const {
  return slot < slots_ ? Unit(slot, kUnitToken).load() : 0;
}

uint64_t LockTable::NextToken(uint32_t slot) {
  return slot < slots_ ? Unit(slot, kUnitToken).fetch_add(1) + 1 : 0;
}

void LockTable::RaiseToken(uint32_t slot, uint64_t token) {
  if (slot >= slots_) return;
  uint64_t now = Unit(slot, kUnitToken).load();
  while (now < token && !Unit(slot, kUnitToken).compare_exchange_weak(now, token)) {
  }
}

bool LockTable::Swap(uint32_t slot, uint64_t expected, uint64_t desired) {
  return slot < slots_ && WordRef(slot).compare_exchange_strong(expected, desired);
}

uint64_t LockTable::Exchange(uint32_t slot, uint64_t desired) {
  return slot < slots_ ? WordRef(slot).exchange(desired) : kWordSlow;
}

bool LockTable::TakeFrom(uint32_t slot, uint64_t tag) {
  for (int i = 0; i < kSwapBound; ++i) {
    uint64_t w = Word(slot);
    WordView v = ReadWord(w);
    if (slot >= slots_ || v.kind != WordView::kHeld || v.tag != tag) return false;
    if (Swap(slot, w, kWordSlow)) return true;
  }
  return false;
}

uint64_t LockTable::MarkContended(uint32_t slot) {
  for (int i = 0; i < kSwapBound; ++i) {
    uint64_t w = Word(slot);
    WordView v = ReadWord(w);
    if (slot >= slots_ || v.kind != WordView::kHeld) return 0;
    if (v.contended || Swap(slot, w, w | kWordContended)) return v.tag;
  }
  return 0;
}

void LockTable::SetObserve(bool on) {
  std::atomic_ref<uint64_t>(base_[kUnitObserve]).store(on ? 1 : 0);
}

bool LockTable::Observe() const {
  return std::atomic_ref<uint64_t>(base_[kUnitObserve]).load() != 0;
}

std::vector<std::pair<uint32_t, uint64_t>> LockTable::MarkAllHeld(uint32_t used) {
  std::vector<std::pair<uint32_t, uint64_t>> held;
  for (uint32_t slot = 0; slot < std::min(used, slots_); ++slot)
    if (uint64_t tag = MarkContended(slot); tag != 0) held.push_back({slot, tag});
  return held;
}

}  // namespace kvipc
