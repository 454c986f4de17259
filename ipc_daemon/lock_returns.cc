/*
 * Moves session keys between three containers: keys_ by live client, expected_ for awaited keys,
 * returning_ by client with reclaims left. Back settles an awaited key at once or parks it in
 * returning_, where Reclaimed counts it down. The key stays in expected_ until one of them settles
 * it, or Expire or Clear empties the set.
 */
#include "lock_returns.h"

namespace kvipc {

void LockReturns::Expect(const std::vector<uint64_t>& keys) {
  expected_.insert(keys.begin(), keys.end());
}

std::vector<uint64_t> LockReturns::Expire() {
  std::vector<uint64_t> left(expected_.begin(), expected_.end());
  expected_.clear();
  returning_.clear();
  return left;
}

uint64_t LockReturns::Leave(ClientHandle client) {
  returning_.erase(client);
  auto it = keys_.find(client);
  if (it == keys_.end()) return 0;
  uint64_t key = it->second;
  keys_.erase(it);
  return key;
}

uint64_t LockReturns::Back(ClientHandle client, uint64_t key, uint32_t reclaims) {
  if (expected_.count(key) == 0) return 0;
  if (reclaims > 0) {
    returning_[client] = {key, reclaims};
    return 0;
  }
  expected_.erase(key);
  return key;
}

uint64_t LockReturns::Reclaimed(ClientHandle client) {
  auto it = returning_.find(client);
  // With 2 left, the first call returns 0 and the second goes on; an unknown client stops before
  // the decrement.
  if (it == returning_.end() || --it->second.left > 0) return 0;
  uint64_t key = it->second.key;
  returning_.erase(it);
  return expected_.erase(key) > 0 ? key : 0;
}

std::vector<uint64_t> LockReturns::LeaveAllBut(const std::unordered_set<ClientHandle>& keep) {
  std::vector<uint64_t> left;
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (keep.count(it->first) != 0) {
      ++it;
      continue;
    }
    left.push_back(it->second);
    it = keys_.erase(it);
  }
  return left;
}

std::vector<uint64_t> LockReturns::Keys() const {
  // A session still reclaiming can be in both keys_ and expected_; the set lists its key once.
  std::unordered_set<uint64_t> all(expected_.begin(), expected_.end());
  for (const auto& [client, key] : keys_) all.insert(key);
  return std::vector<uint64_t>(all.begin(), all.end());
}

void LockReturns::Clear() {
  keys_.clear();
  expected_.clear();
  returning_.clear();
}

}  // namespace kvipc
