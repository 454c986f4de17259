#ifndef IPC_DAEMON_LOCK_ENTRIES_H_
#define IPC_DAEMON_LOCK_ENTRIES_H_

// The lock service's table by name, what each client holds and waits for, and
// what the table costs as its budget counts it. Only locks that are held, waited
// for or carry a mark (lock_entry.h) have an entry: any other goes at once, at
// DropIfFree. An entry's address stays good while it is in the table (GiveBack
// included). Dispatch thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lock_entry.h"

namespace kvipc {

// What one client holds and waits for, to answer "already held" and to clean up
// when it goes, each in constant time.
struct ClientLocks {
  std::unordered_set<Lock*> held;
  std::unordered_set<Lock*> waiting;
  bool told_full = false;  // its refusal at the table's budget was logged
};

class LockEntries {
 public:
  // What the budget counts: an entry beside its name (its node and bucket, and
  // its place in a client's set), and each wait.
  static constexpr uint64_t kEntryBytes = 768;
  static constexpr uint64_t kWaitBytes = 96;

  // The entry of a name, or null.
  Lock* Find(std::string_view name);
  const Lock* Find(std::string_view name) const;
  // The entry of a name, made when it has none.
  Lock* Entry(std::string_view name);
  // The entry goes when nothing refers to it any more; l is gone afterwards.
  void DropIfFree(Lock* l);

  void AddWaiter(Lock* l, ClientHandle client, uint64_t now_ns, bool shared);
  // The first waiter, out of the line and of its client's waits.
  LockWaiter TakeFirstWaiter(Lock* l);
  // Takes the client out of l's line (not out of its own waits).
  void DropWait(Lock* l, ClientHandle client);

  // The client's locks, made empty when it has none yet.
  ClientLocks& Of(ClientHandle client) { return clients_[client]; }
  // The lock the client holds (`held`) or waits for by that name, out of the
  // client's set (not out of the lock's holders or line); null when it has none.
  Lock* TakeOut(ClientHandle client, std::string_view name, bool held);
  // Takes the client's locks out of the table of clients (empty: it had none).
  ClientLocks Forget(ClientHandle client);
  const std::unordered_map<ClientHandle, ClientLocks>& clients() const { return clients_; }

  // What the budget counts now, and what an acquire of `name` would add to it.
  uint64_t Bytes() const { return entry_bytes_ + waits_ * kWaitBytes; }
  uint64_t CostOf(std::string_view name, bool wait);

  size_t size() const { return locks_.size(); }
  void ForEach(const std::function<void(Lock&)>& f);

  // Past this many bytes, a table that has shrunk to a quarter of its peak
  // rebuilds its hash tables at their present size and the allocator's free
  // memory goes back to the system; the entries move with their nodes, so every
  // pointer to them stays good. At the end of a dispatch turn.
  static constexpr uint64_t kGiveBackAbove = 16u << 20;
  void GiveBackIfShrunk();

  void Clear();

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  void NotePeak();

  std::unordered_map<std::string, Lock, NameHash, std::equal_to<>> locks_;
  std::unordered_map<ClientHandle, ClientLocks> clients_;
  uint64_t entry_bytes_ = 0;  // of every entry in locks_
  uint64_t waits_ = 0;
  uint64_t peak_bytes_ = 0;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_ENTRIES_H_
