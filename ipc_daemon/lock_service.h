#ifndef IPC_DAEMON_LOCK_SERVICE_H_
#define IPC_DAEMON_LOCK_SERVICE_H_

// The named-lock service's state and its operations, one instance per daemon
// (lock_module.cc holds it; tests drive one of their own through a DaemonMethods
// of theirs). Each part owns its state: the table by name and by client
// (LockEntries), the marks (LockMarks), the events (LockNotes), the grace
// (LockGrace), the tokens (LockTokens), the journal (LockJournal), the shared
// table's words (LockWords), its sessions across a restart (LockReturns) and who
// acts for whose holds (LockActors); this type
// keeps them in step. Every answer goes out
// through DaemonMethods::SendMsg. Dispatch thread only.

#include <string>
#include <string_view>
#include <vector>

#include "ipc_module.h"
#include "lock_actors.h"
#include "lock_entries.h"
#include "lock_grace.h"
#include "lock_marks.h"
#include "lock_module.h"
#include "lock_notes.h"
#include "lock_returns.h"
#include "lock_rings.h"
#include "lock_state.h"
#include "lock_tokens.h"
#include "lock_words.h"

namespace kvipc {

class LockService {
 public:
  LockService() : marks_(&entries_) {}
  LockService(const LockService&) = delete;
  LockService& operator=(const LockService&) = delete;

  // Before Init: what the daemon offers its modules, and the options.
  void Attach(const DaemonMethods* methods) { methods_ = methods; }
  void Configure(const LockModuleOptions& options) { options_ = options; }
  // The daemon starts serving: a new generation, the shared table when asked for,
  // and what the previous daemon's journal left (its grace).
  void Init();
  // The daemon ends: the journal keeps what a later daemon needs, all else goes.
  void Shutdown();

  // The requests, each answered (a wait's answer comes with its grant).
  void Acquire(ClientHandle client, std::string_view name, bool wait, bool shared);
  void Release(ClientHandle client, std::string_view name);
  // A release already recorded in the word (kLockReleased): never answered.
  void Released(std::string_view name) { HandOn(name); }
  void Reclaim(ClientHandle client, std::string_view name, const LockGrant& grant);
  void Cancel(ClientHandle client, std::string_view name);
  void List(ClientHandle client);
  void Subscribe(ClientHandle client, bool connects);
  // The table for the session of `key` (never 0), its key journaled first.
  void TableAnswer(ClientHandle client, uint64_t key);
  // The session of `key` is back after its daemon's end, `reclaims` reclaims
  // behind this (never answered).
  void Back(ClientHandle client, uint64_t key, uint32_t reclaims);
  void SlotAnswer(ClientHandle client, std::string_view name);
  // The session's event ring (lock_service_rings.cc): KV_OK with its number and
  // the region's place (and descriptor), or KV_ERROR_NOT_AVAILABLE.
  void RingAnswer(ClientHandle client);
  // While anyone observes, the sessions' rings into the events: before a request
  // is handled (always), so that what the request changes comes after what they
  // recorded, and at the end of a turn once options_.ring_drain_ms has passed
  // since the last drain (a drain reads every ring's head, which its session
  // writes at each call).
  void DrainRings(bool before_request);
  // A vouch on this client's connection, never answered there, and a claim to act
  // for the client that vouched with the same bytes, answered once both have
  // come (lock_actors.h).
  void Vouch(ClientHandle client, std::string_view secret);
  void ActFor(ClientHandle client, std::string_view secret);
  // A bare answer with no body.
  void Reply(ClientHandle client, uint8_t op, kvStatus status);
  // An answer that carries a shared region: with its descriptor where sessions
  // need one to map it (options_.send_with_descriptor), else as it is.
  void SendWithRegion(ClientHandle client, const std::string& payload,
                      const std::shared_ptr<const int>& descriptor);

  void ClientUp(ClientHandle client);
  void ClientDown(ClientHandle client);

  LockModuleStats Stats() const;
  std::vector<LockHolder> Holders() const;
  void Stopping();
  int64_t WaitMs(int64_t bound_ms) const;
  void EndTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to);
  // A ping is answered at once, or, while this turn has events for subscribers,
  // once they are on their way (AnswerPings): a subscriber's answer comes after
  // every event it is owed, and a flood of pings costs no list.
  void Ping(ClientHandle client);
  void AnswerPings();

 private:
  // What the budget counts for each slot a session was given (its place in the
  // session's list, kept until the session goes).
  static constexpr uint64_t kGivenSlotBytes = 48;
  // What the budget counts now: the table's entries and waits, and the sessions'
  // lists of given slots.
  uint64_t TableBytes() const;
  void ReplyGrant(ClientHandle client, uint8_t op, kvStatus status, const LockGrant& grant);
  // Refuses an acquire or reclaim of a name the client holds or waits for, or one
  // past its own bound: true when it was answered so.
  bool RefusedForClient(ClientHandle client, Lock* l, uint8_t op);
  void RefuseAtBudget(ClientHandle client, ClientLocks& mine);
  void Refuse(Lock* l, ClientHandle client, uint64_t now_ns);
  // In line, unless the wait would close a cycle of waits: then refused at once.
  void Wait(Lock* l, ClientHandle client, uint64_t now_ns, bool shared);
  // The wait of `client` for l would close a cycle of waits: refused, with the
  // cycle named, and nothing else changed; true when it was (l may be gone then).
  // Looks only when the client holds, waits or acts for another
  // (lock_service_cycles.cc).
  bool RefusedAsDeadlock(Lock* l, ClientHandle client, uint64_t now_ns, bool shared);
  void AnswerClaim(const LockActors::Answer& answer);

  // False when it was refused instead (LOCK_ERROR_NOT_KEPT: the journal cannot
  // record it), l left as it was; the caller then drops l when it is free.
  bool Grant(Lock* l, ClientHandle client, kvStatus status, uint64_t now_ns, bool shared);
  // l may be gone afterwards.
  void GrantWaiters(Lock* l, bool abandoned, uint64_t now_ns);
  // Nobody holds l or waits for it now: marked when a holder died since the last
  // grant, else free (in the journal too) and gone from the table when nothing is
  // left to say about it.
  void Settle(Lock* l);
  void PassOn(Lock* l, ClientHandle holder, bool abandoned, uint64_t now_ns);
  // A waiter left l's line. l may be gone afterwards.
  void AfterLeaving(Lock* l, uint64_t now_ns);
  // A free lock nobody waits for whose holder went away: marked, in the journal too.
  void Abandon(Lock* l);

  // The grace (lock_service_grace.cc).
  void TakeOver(const LockState& old);
  void EndGrace();
  // Within the grace, any name not held may be held still: the previous journal
  // was unreadable, or a session of its shared table has not come back.
  bool AnyNameMayBeHeld() const { return grace_.unsure() || (grace_.open() && returns_.awaited()); }
  // The session of `key` (0: none) is back with its reclaims. Once the last one
  // awaited is, every name none of them reclaimed is known free, and the grace
  // ends when no reserved lock is left.
  void CameBack(uint64_t key);
  void ReclaimOne(ClientHandle client, std::string_view name, const LockGrant& grant);
  LockState Snapshot();

  // The shared table's words (lock_service_words.cc).
  bool WordMayBeFree(std::string_view name);
  void FreeWord(std::string_view name);
  void WordFor(const Lock* l, ClientHandle owner, bool shared, uint64_t token);
  LockGrant NextGrant(const Lock* l);
  void HandOn(std::string_view name);
  void QuietWords(uint64_t now_ns);
  // The slots held through their words by live sessions that this table does not
  // record as their holders, with the holder of each (lock_service_list.cc).
  std::vector<std::pair<uint32_t, ClientHandle>> WordHolders() const;
  void Adopt(Lock* l, ClientHandle holder, uint64_t now_ns);
  bool TakeWord(ClientHandle client, Lock* l, uint32_t slot, bool wait, uint64_t now_ns);
  void FollowObservers();

  // The event rings (lock_service_rings.cc).
  void StartRings();
  // Drains every ring given into notes_ (kept: while observed; else they go) and
  // flushes notes_ up to the oldest entry still unsettled.
  void DrainRingsInto(bool kept, uint64_t now_ns);
  // The client goes: its ring is drained a last time and given back.
  void DropRing(ClientHandle client, uint64_t now_ns);
  // How long the daemon may wait before it drains the rings again, or -1.
  int64_t RingWaitMs() const;

  const DaemonMethods* methods_ = nullptr;
  LockModuleOptions options_;
  LockEntries entries_;
  LockMarks marks_;
  LockNotes notes_;
  LockGrace grace_;
  LockTokens tokens_;
  LockJournal journal_;
  LockWords words_;
  LockRings rings_;
  uint64_t last_drain_ns_ = 0;
  LockActors actors_;
  LockReturns returns_;
  std::vector<ClientHandle> pinged_;  // this turn's pings, not answered yet
  bool stopping_ = false;  // the daemon is stopping: its holders reclaim at the next daemon
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_SERVICE_H_
