/*
 * Hands each lock name a slot in the shared table and notes which session asked for it, so a
 * departing session's words can be taken back. TagOf has to run before SlotFor for a session,
 * since slots are noted only for sessions that already have a tag. TakeFrom walks those notes and
 * drops the session. Separately, Lined stamps a slot with a time that Busy and TakeQuiet age
 * against kQuietNs.
 */
#include "lock_words.h"

#include <algorithm>
#include <random>

namespace kvipc {

bool LockWords::Start(const std::string& place, uint32_t slots, uint64_t generation,
                      std::string* why) {
  Stop();
  if (KV_FAILED(LockTable::Create(place, slots, generation, &table_, why))) return false;
  place_ = place;
  return true;
}

void LockWords::Stop() {
  table_.reset();
  slots_.clear();
  names_.clear();
  sessions_.clear();
  by_tag_.clear();
  lined_.clear();
  next_session_ = 1;
  given_ = 0;
}

uint64_t LockWords::TagOf(ClientHandle client) {
  auto it = sessions_.find(client);
  if (it != sessions_.end()) return it->second.tag;
  static std::random_device rd;
  // Drawn again while the low 30 bits are all zero, so 0x40000000 is rejected as well as 0.
  uint32_t secret = 0;
  while ((secret & 0x3FFFFFFFu) == 0) secret = rd();
  uint64_t tag = MakeTag(next_session_++, secret);
  sessions_[client] = {tag, {}};
  by_tag_[tag] = client;
  return tag;
}

uint64_t LockWords::TagIfAny(ClientHandle client) const {
  auto it = sessions_.find(client);
  return it == sessions_.end() ? 0 : it->second.tag;
}

ClientHandle LockWords::ClientOf(uint64_t tag) const {
  auto it = by_tag_.find(tag);
  return it == by_tag_.end() ? nullptr : it->second;
}

int64_t LockWords::SlotFor(ClientHandle client, std::string_view name, bool free, uint64_t floor) {
  if (table_ == nullptr) return -1;
  std::string key(name);
  auto it = slots_.find(key);
  uint32_t slot;
  if (it != slots_.end()) {
    slot = it->second;
  } else {
    // Slots are dealt in order and not reused before Stop, so names_.size() is the next slot and
    // names_[slot] undoes slots_.
    if (names_.size() >= table_->slots()) return -1;
    slot = uint32_t(names_.size());
    table_->AssignSlot(slot, name, floor);
    if (!free) table_->Exchange(slot, kWordSlow);
    slots_.emplace(key, slot);
    names_.push_back(std::move(key));
  }
  if (client != nullptr) {
    auto s = sessions_.find(client);
    if (s != sessions_.end() && s->second.slots.insert(slot).second) ++given_;
  }
  return slot;
}

int64_t LockWords::SlotOf(std::string_view name) const {
  auto it = slots_.find(std::string(name));
  return it == slots_.end() ? -1 : int64_t(it->second);
}

std::vector<std::string> LockWords::TakeFrom(ClientHandle client) {
  std::vector<std::string> held;
  auto it = sessions_.find(client);
  if (it == sessions_.end()) return held;
  // A listed slot was only asked about, so the table's answer decides whether it was held. Stop
  // clears the lists along with table_, so a listed slot implies a table.
  for (uint32_t slot : it->second.slots)
    if (table_->TakeFrom(slot, it->second.tag)) held.push_back(names_[slot]);
  given_ -= it->second.slots.size();
  by_tag_.erase(it->second.tag);
  sessions_.erase(it);
  return held;
}

void LockWords::Lined(uint32_t slot, uint64_t now_ns) {
  lined_[slot] = now_ns;
}

bool LockWords::Busy(uint32_t slot, uint64_t now_ns) const {
  auto it = lined_.find(slot);
  // A line seen at 5000000 is busy at 6999999 and quiet from 7000000 on.
  return it != lined_.end() && now_ns - it->second < kQuietNs;
}

std::vector<uint32_t> LockWords::TakeQuiet(uint64_t now_ns) {
  std::vector<uint32_t> quiet;
  for (auto it = lined_.begin(); it != lined_.end();) {
    if (now_ns - it->second < kQuietNs) {
      ++it;
      continue;
    }
    quiet.push_back(it->first);
    it = lined_.erase(it);
  }
  return quiet;
}

uint64_t LockWords::NextQuietNs() const {
  uint64_t next = UINT64_MAX;
  for (const auto& [slot, at] : lined_) next = std::min(next, at + kQuietNs);
  return next;
}

}  // namespace kvipc
