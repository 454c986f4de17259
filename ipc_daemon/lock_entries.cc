/*
 * Keeps the lock table, each client's sets of held and awaited locks, and the byte count the
 * budget uses. A wait is recorded twice, in the lock's line and in the client's set: AddWaiter and
 * TakeFirstWaiter change both, while DropWait and TakeOut change one side and leave the other to
 * the caller. Growth raises a peak, which GiveBackIfShrunk compares with the present size.
 */
#include "lock_entries.h"

#include <algorithm>

#include "free_memory.h"

namespace kvipc {

Lock* LockEntries::Find(std::string_view name) {
  auto it = locks_.find(name);
  return it == locks_.end() ? nullptr : &it->second;
}

const Lock* LockEntries::Find(std::string_view name) const {
  auto it = locks_.find(name);
  return it == locks_.end() ? nullptr : &it->second;
}

Lock* LockEntries::Entry(std::string_view name) {
  auto it = locks_.find(name);
  if (it != locks_.end()) return &it->second;
  it = locks_.emplace(std::string(name), Lock{}).first;
  it->second.name = &it->first;
  entry_bytes_ += kEntryBytes + name.size();
  NotePeak();
  return &it->second;
}

void LockEntries::DropIfFree(Lock* l) {
  if (l->held() || !l->waiters.empty() || l->mark != LockMark::kFree) return;
  // Subtracted before the erase, which destroys the string that name points to.
  entry_bytes_ -= kEntryBytes + l->name->size();
  locks_.erase(locks_.find(*l->name));
}

void LockEntries::AddWaiter(Lock* l, ClientHandle client, uint64_t now_ns, bool shared) {
  l->waiters.push_back({client, now_ns, shared});
  clients_[client].waiting.insert(l);
  ++waits_;
  NotePeak();
}

LockWaiter LockEntries::TakeFirstWaiter(Lock* l) {
  // The line must not be empty: front() and pop_front() on an empty deque are undefined.
  LockWaiter next = l->waiters.front();
  l->waiters.pop_front();
  clients_[next.client].waiting.erase(l);
  --waits_;
  return next;
}

void LockEntries::DropWait(Lock* l, ClientHandle client) {
  waits_ -= std::erase_if(l->waiters, [&](const LockWaiter& w) { return w.client == client; });
}

Lock* LockEntries::TakeOut(ClientHandle client, std::string_view name, bool held) {
  Lock* l = Find(name);
  if (l == nullptr) return nullptr;
  ClientLocks& mine = clients_[client];
  // One erase both tests and removes, so a lock in the table that is not this client's gives null.
  return (held ? mine.held : mine.waiting).erase(l) != 0 ? l : nullptr;
}

ClientLocks LockEntries::Forget(ClientHandle client) {
  auto it = clients_.find(client);
  if (it == clients_.end()) return {};
  ClientLocks gone = std::move(it->second);
  clients_.erase(it);
  return gone;
}

uint64_t LockEntries::CostOf(std::string_view name, bool wait) {
  // A new 10-byte name that must wait costs 768 + 10 + 96 = 874; a known name that need not wait
  // costs 0.
  return (locks_.count(name) == 0 ? kEntryBytes + name.size() : 0) + (wait ? kWaitBytes : 0);
}

void LockEntries::ForEach(const std::function<void(Lock&)>& f) {
  for (auto& [name, l] : locks_) f(l);
}

void LockEntries::NotePeak() {
  peak_bytes_ = std::max(peak_bytes_, Bytes());
}

void LockEntries::GiveBackIfShrunk() {
  // A peak of 40 MiB is rebuilt only once the count is below 10 MiB.
  if (peak_bytes_ <= kGiveBackAbove || Bytes() >= peak_bytes_ / 4) return;
  decltype(locks_) locks;
  // Erasing does not shrink the bucket array, so a fresh table takes over the nodes; extract moves
  // them without copying, which keeps each Lock* good.
  locks.reserve(locks_.size());
  while (!locks_.empty()) locks.insert(locks_.extract(locks_.begin()));
  locks_.swap(locks);
  decltype(clients_) clients;
  clients.reserve(clients_.size());
  while (!clients_.empty()) clients.insert(clients_.extract(clients_.begin()));
  clients_.swap(clients);
  for (auto& [client, mine] : clients_) {
    std::unordered_set<Lock*>(mine.held.begin(), mine.held.end()).swap(mine.held);
    std::unordered_set<Lock*>(mine.waiting.begin(), mine.waiting.end()).swap(mine.waiting);
  }
  peak_bytes_ = Bytes();
  GiveBackFreeMemory();
}

void LockEntries::Clear() {
  locks_.clear();
  clients_.clear();
  entry_bytes_ = waits_ = peak_bytes_ = 0;
}

}  // namespace kvipc
