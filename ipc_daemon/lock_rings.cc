/*
 * Hands out ring numbers from a free list. RingFor moves a number from free_ to given_, Drop moves
 * it back, and Refuse leaves it given but marked. Stop empties the list, so RingFor returns -1
 * until Start succeeds again.
 */
#include "lock_rings.h"

namespace kvipc {

bool LockRings::Start(const std::string& place, uint32_t rings, std::string* why) {
  Stop();
  if (KV_FAILED(EventRings::Create(place, rings, &region_, why))) return false;
  place_ = place;
  // Pushed high to low because RingFor takes from the back: 3 rings give 2, 1, 0, and ring 0 goes
  // first.
  for (uint32_t i = rings; i > 0; --i) free_.push_back(i - 1);
  return true;
}

void LockRings::Stop() {
  region_.reset();
  given_.clear();
  free_.clear();
  refused_.clear();
  told_.clear();
}

int64_t LockRings::RingFor(ClientHandle client) {
  if (auto it = given_.find(client); it != given_.end()) return it->second;
  if (free_.empty()) return -1;
  uint32_t ring = free_.back();
  free_.pop_back();
  region_->Reset(ring);
  given_.emplace(client, ring);
  return ring;
}

int64_t LockRings::RingOf(ClientHandle client) const {
  auto it = given_.find(client);
  return it == given_.end() ? -1 : int64_t(it->second);
}

void LockRings::Drop(ClientHandle client) {
  auto it = given_.find(client);
  if (it == given_.end()) return;
  // Refused until given again: a process that kept the mapping writes into
  // nothing anyone reads.
  region_->Refuse(it->second);
  refused_.erase(it->second);
  // A grant left here would pass for one of the ring's next client.
  for (auto t = told_.begin(); t != told_.end();)
    t = (*t >> 32) == it->second ? told_.erase(t) : std::next(t);
  free_.push_back(it->second);
  given_.erase(it);
}

void LockRings::Refuse(ClientHandle client) {
  auto it = given_.find(client);
  if (it == given_.end()) return;
  region_->Refuse(it->second);
  refused_.insert(it->second);
}

}  // namespace kvipc
