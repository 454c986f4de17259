#ifndef IPC_DAEMON_LOCK_ENTRY_H_
#define IPC_DAEMON_LOCK_ENTRY_H_

// One name's entry in the lock service's table: who holds it, who waits, and what
// its next owner is to hear. Its holders and waiters change through LockEntries
// and LockService, its mark through LockMarks::Set alone. Dispatch thread only.

#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "ipc_module.h"
#include "lock_protocol.h"

namespace kvipc {

struct LockWaiter {
  ClientHandle client;
  uint64_t since_ns;
  bool shared;
};

// A holder that shares the lock with others: each has a grant of its own.
struct LockReader {
  ClientHandle client;
  uint64_t since_ns;
  LockGrant grant;
};

// What a free lock's next owner is to hear, one state at a time:
//   kFree      nothing: KV_OK, unless its name is in the dropped marks' filter;
//   kMarked    its last owner went away holding it and nobody waited: abandoned;
//   kTold      its name is in the filter, and an owner has been told of that
//              abandonment since: the next owner hears KV_OK;
//   kReserved  held when the previous daemon ended: kept for a reclaim with its
//              grant until the grace ends (free meanwhile, though waiters queue).
// A marked or reserved lock is never held; a told one may be.
enum class LockMark : uint8_t { kFree, kMarked, kTold, kReserved };

struct Lock {
  const std::string* name = nullptr;  // the table's key
  ClientHandle owner = nullptr;       // the exclusive holder; null: free or shared
  uint64_t owner_since_ns = 0;
  LockGrant grant;  // tokens count up: they order a gone client's locks
  // Its shared holders, in grant order; never beside an owner.
  std::vector<LockReader> readers;
  // Only while held (or reserved): a free lock goes to its first waiter, with
  // every shared waiter right behind a shared first one. A shared acquire queues
  // behind any waiter, so a waiting writer is never passed by readers that came
  // after it.
  std::deque<LockWaiter> waiters;
  // A holder went away holding it while others still held it shared: the next
  // grant hears KV_LOCK_ABANDONED (and the mark follows if it goes free).
  bool dead_holder = false;
  LockMark mark = LockMark::kFree;
  std::list<Lock*>::iterator mark_at;  // its place in LockMarks' list for `mark`

  bool held() const { return owner != nullptr || !readers.empty(); }
};

// The lock service's clock: waits and holds are timed by it.
inline uint64_t LockClockNs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_ENTRY_H_
