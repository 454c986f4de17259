#ifndef IPC_DAEMON_LOCK_RINGS_H_
#define IPC_DAEMON_LOCK_RINGS_H_

// The lock service's side of the sessions' event rings (ipc/table/event_ring.h):
// the region, and which session writes which ring. A ring is given on a session's
// first ask and comes back when the session goes. Dispatch thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "event_ring.h"
#include "ipc_module.h"

namespace kvipc {

class LockRings {
 public:
  // Makes this generation's region at place with `rings` rings. False, with a
  // reason, when it cannot be made: sessions then take the daemon's path while it
  // observes, as before.
  bool Start(const std::string& place, uint32_t rings, std::string* why);
  void Stop();
  bool on() const { return region_ != nullptr; }
  EventRings& region() { return *region_; }
  const std::string& place() const { return place_; }

  // The ring of `client`, emptied and given the first time; -1 when every ring is
  // another's.
  int64_t RingFor(ClientHandle client);
  // The ring of `client`, or -1 when it has none.
  int64_t RingOf(ClientHandle client) const;
  // The client's ring is free again (the caller drained it first).
  void Drop(ClientHandle client);
  // The client's ring held garbage: it stays the client's, written no more and
  // never read again.
  void Refuse(ClientHandle client);
  bool refused(uint32_t ring) const { return refused_.count(ring) != 0; }
  // Every ring given, by client.
  const std::unordered_map<ClientHandle, uint32_t>& given() const { return given_; }

  // The grants drained from the rings and told in this observed stretch whose
  // release has not been told: a release drained is told only after its grant
  // (one recorded before the stretch began had its grant told to nobody).
  // Told(ring, slot) notes a grant; Untold is true when the release may be told,
  // and forgets the grant; TellsGrant is whether one is noted.
  void Told(uint32_t ring, uint32_t slot) { told_.insert(Key(ring, slot)); }
  bool Untold(uint32_t ring, uint32_t slot) { return told_.erase(Key(ring, slot)) != 0; }
  bool TellsGrant(uint32_t ring, uint32_t slot) const { return told_.count(Key(ring, slot)) != 0; }
  // A new observed stretch: nothing told yet.
  void ForgetTold() { told_.clear(); }

 private:
  std::unique_ptr<EventRings> region_;
  std::string place_;
  std::unordered_map<ClientHandle, uint32_t> given_;
  std::vector<uint32_t> free_;  // the rings nobody writes
  std::unordered_set<uint32_t> refused_;
  static uint64_t Key(uint32_t ring, uint32_t slot) { return (uint64_t(ring) << 32) | slot; }
  std::unordered_set<uint64_t> told_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_RINGS_H_
