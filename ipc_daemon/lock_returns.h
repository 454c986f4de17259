#ifndef IPC_DAEMON_LOCK_RETURNS_H_
#define IPC_DAEMON_LOCK_RETURNS_H_

// The sessions of the shared table, by the key each draws once and keeps across
// its daemons: the live ones (which the journal lists, so that a daemon after this
// one knows who may hold locks taken through the table), and those of the
// previous daemon that have not come back yet. A lock taken through the table is
// in no journal line: a later daemon knows only that one of these sessions may
// hold any name, until each has come back and reclaimed what it holds, or the
// grace ends. Dispatch thread only.

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ipc_module.h"

namespace kvipc {

class LockReturns {
 public:
  // The previous daemon's sessions: each is awaited until it comes back or Expire.
  void Expect(const std::vector<uint64_t>& keys);
  // Whether a session of the previous daemon may still come back.
  bool awaited() const { return !expected_.empty(); }
  // The grace is over: nobody is awaited any more. Those that still were.
  std::vector<uint64_t> Expire();

  // Whether `client` is known by a key already (it asked for the table before).
  bool Known(ClientHandle client) const { return keys_.count(client) != 0; }
  // `client` is the session of `key` from now on (its key is in the journal).
  void Join(ClientHandle client, uint64_t key) { keys_[client] = key; }
  // The client has gone: its key, or 0 when it had none. A session that went
  // before its reclaims were all in stays awaited.
  uint64_t Leave(ClientHandle client);

  // The session of `key` has come back on `client`, and `reclaims` reclaims
  // follow: `key` when it is back whole now (it was awaited, and no reclaim
  // follows), else 0.
  uint64_t Back(ClientHandle client, uint64_t key, uint32_t reclaims);
  // Whether `client` came back and still has reclaims to come: they may name locks
  // it took through the previous daemon's table.
  bool Returning(ClientHandle client) const { return returning_.count(client) != 0; }
  // One of `client`'s reclaims has been answered: its key when that was its last,
  // else 0.
  uint64_t Reclaimed(ClientHandle client);

  // The daemon ends in order: the keys of the live sessions not in `keep` (those
  // that hold nothing through the table), which are forgotten.
  std::vector<uint64_t> LeaveAllBut(const std::unordered_set<ClientHandle>& keep);

  // Every key the journal must keep: the live sessions', and those still awaited.
  std::vector<uint64_t> Keys() const;
  bool empty() const { return keys_.empty() && expected_.empty(); }
  void Clear();

 private:
  std::unordered_map<ClientHandle, uint64_t> keys_;
  std::unordered_set<uint64_t> expected_;
  struct Return {
    uint64_t key;
    uint32_t left;  // reclaims still to come
  };
  std::unordered_map<ClientHandle, Return> returning_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_RETURNS_H_
