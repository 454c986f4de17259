#ifndef IPC_DAEMON_LOCK_ACTORS_H_
#define IPC_DAEMON_LOCK_ACTORS_H_

// Which clients act for another's holds: a nested command's connection acts for
// the hold of the `ipcctl lock` that runs it, whose lock lasts until the command
// is done. A client shows that it may by a vouch written on the other's
// connection (kLockVouch: only a process that has that connection can write it)
// and a claim on its own (kLockActFor) carrying the same random bytes; the two
// may come in either order. Each client has at most one vouch or claim pending
// (a newer one replaces it) and acts for at most one other. Dispatch thread only.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ipc_module.h"

namespace kvipc {

class LockActors {
 public:
  // The answer a claim is to have, when it has one now.
  struct Answer {
    ClientHandle claimant = nullptr;  // null: nothing to answer yet
    bool linked = false;              // it acts for the voucher now; else refused
  };

  // A vouch came on `voucher`'s connection.
  Answer Vouch(ClientHandle voucher, std::string_view secret);
  // A claim came on `claimant`'s connection.
  Answer Claim(ClientHandle claimant, std::string_view secret);

  // The clients acting for `client`'s holds (null: none).
  const std::vector<ClientHandle>* ActorsOf(ClientHandle client) const;
  // Whether `client` acts for anyone.
  bool Acts(ClientHandle client) const { return parent_.count(client) != 0; }
  // The client went: its links and what it had pending.
  void Forget(ClientHandle client);
  void Clear();

 private:
  struct Pending {
    ClientHandle client;
    bool vouch;
  };
  Answer Pend(ClientHandle client, std::string_view secret, bool vouch);
  Answer Link(ClientHandle claimant, ClientHandle voucher);
  void DropPending(ClientHandle client);

  std::unordered_map<std::string, Pending> pending_;          // by its bytes
  std::unordered_map<ClientHandle, std::string> pending_of_;  // each client's one
  std::unordered_map<ClientHandle, ClientHandle> parent_;     // actor -> whom it acts for
  std::unordered_map<ClientHandle, std::vector<ClientHandle>> actors_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_ACTORS_H_
