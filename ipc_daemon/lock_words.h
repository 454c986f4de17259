#ifndef IPC_DAEMON_LOCK_WORDS_H_
#define IPC_DAEMON_LOCK_WORDS_H_

// The lock service's side of the shared lock table (ipc/table/lock_table_shm.h): a slot
// for every name a session asked about, a tag for every session, and the list of
// slots each session was given, which the service checks against the words when
// the session goes (the list alone is never trusted, the words alone are never
// searched). Dispatch thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ipc_module.h"
#include "lock_table_shm.h"

namespace kvipc {

class LockWords {
 public:
  // Makes this generation's table at place with room for `slots` names. False,
  // with a reason, when it cannot be made: the service then runs without it.
  bool Start(const std::string& place, uint32_t slots, uint64_t generation, std::string* why);
  void Stop();
  bool on() const { return table_ != nullptr; }
  LockTable& table() { return *table_; }
  const LockTable& table() const { return *table_; }
  const std::string& place() const { return place_; }

  // The session's tag, drawn the first time it is asked for.
  uint64_t TagOf(ClientHandle client);
  // The session's tag if it has one, else 0.
  uint64_t TagIfAny(ClientHandle client) const;
  // The live session whose tag this is; null for none (gone, or never drawn).
  ClientHandle ClientOf(uint64_t tag) const;

  // The slot of `name`, given to it the first time (its word free, or SLOW when
  // the service's own table decides it: `free` false; its token `floor`), and
  // noted among the slots of `client` (null: nobody's). -1 when the table is full.
  int64_t SlotFor(ClientHandle client, std::string_view name, bool free, uint64_t floor);
  // The slot of `name`, or -1 when it has none.
  int64_t SlotOf(std::string_view name) const;
  const std::string& NameOf(uint32_t slot) const { return names_[slot]; }
  uint32_t used() const { return uint32_t(names_.size()); }

  // The session is going: the names of its slots whose words held its tag, now
  // SLOW, and it is forgotten.
  std::vector<std::string> TakeFrom(ClientHandle client);
  // How many slots the live sessions have been given, counted once per session
  // and slot: what their lists cost is counted against the lock table's budget.
  size_t given() const { return given_; }

  // Someone stands in line for the name of `slot` at now_ns: its word stays with
  // the daemon (HANDED when free) until kQuietNs after the line was last seen
  // full, so that a releaser cannot take it back past those who came after it.
  void Lined(uint32_t slot, uint64_t now_ns);
  // Whether the line of `slot` was seen within kQuietNs of now_ns.
  bool Busy(uint32_t slot, uint64_t now_ns) const;
  // The slots whose quiet time has passed by now_ns, forgotten here.
  std::vector<uint32_t> TakeQuiet(uint64_t now_ns);
  // When the next slot's quiet time passes; UINT64_MAX when none is pending.
  uint64_t NextQuietNs() const;

 private:
  static constexpr uint64_t kQuietNs = 2000000;  // far longer than a hand-over takes
  std::unique_ptr<LockTable> table_;
  std::string place_;
  std::unordered_map<std::string, uint32_t> slots_;
  std::vector<std::string> names_;  // by slot
  struct Session {
    uint64_t tag;
    std::unordered_set<uint32_t> slots;  // the slots it was given
  };
  std::unordered_map<ClientHandle, Session> sessions_;
  std::unordered_map<uint64_t, ClientHandle> by_tag_;
  std::unordered_map<uint32_t, uint64_t> lined_;  // slot -> when its line was last seen
  uint32_t next_session_ = 1;
  size_t given_ = 0;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_WORDS_H_
