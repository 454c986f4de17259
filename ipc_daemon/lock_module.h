#ifndef IPC_DAEMON_LOCK_MODULE_H_
#define IPC_DAEMON_LOCK_MODULE_H_

// The named-lock service, built into the daemon and registered through the same
// tables as a plug-in, under kLockServiceTarget. A lock is held by one client
// connection alone, or shared by several; waiters are granted in strict arrival
// order (readers right behind one another together); a client that goes away
// passes each lock it held to the next waiter, whose acquire then answers
// KV_LOCK_ABANDONED (see docs/architecture.md for shared holders).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipc_module.h"
#include "lock_protocol.h"
#include "wire.h"

namespace kvipc {

// The module's IPC_GetModules. Dispatch thread only.
uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries);

// 256 MiB as the table counts it: 262,400 locks of 255-byte names, 4 times what
// one client may hold, and room for every worker of the largest run.
constexpr uint64_t kDefaultLockTableBudget = uint64_t(256) << 20;

using SendWithDescriptor =
    std::function<kvStatus(ClientHandle client, const kvID* target, const void* data, uint32_t len,
                           std::shared_ptr<const int> descriptor)>;

struct LockModuleOptions {
  bool trace = false;  // log every lock operation with its time
  // The largest payload a reply may have: a list longer than that goes in pieces.
  uint32_t max_payload = kDefaultMaxFrame - kFrameHeaderSize;
  // Locks one client may hold and wait for at once (LOCK_ERROR_TOO_MANY past it).
  size_t max_locks_per_client = kMaxLocksPerClient;
  // Abandoned marks of free locks kept by name before the oldest goes into the
  // filter; the same bound holds the "told" entries.
  size_t max_abandoned_marks = kMaxAbandonedMarks;
  // The table's journal (LockStatePath), read at start and kept while serving;
  // empty: none. What a daemon finds there decides the grace below.
  std::string state_file;
  // After a daemon that ended with locks held, how long their holders may reclaim
  // them before they count as abandoned (docs/architecture.md).
  uint32_t grace_ms = kDefaultLockGraceMs;
  // What the whole table may cost, counted as 768 bytes and the name per lock in
  // it, 96 bytes per wait and 48 per slot of the shared table given to a session:
  // past it an acquire that would add to it answers LOCK_ERROR_TOO_MANY, and the
  // log names the client (once per client); a session asking for a slot gets none
  // (it takes that name through the daemon).
  uint64_t table_budget = kDefaultLockTableBudget;
  // The shared lock table of the fast path (ipc/table/lock_table_shm.h), made at
  // LockTablePlace(table_socket, generation) when fast_path is on and table_socket
  // is set; sessions that ask for it take and give back uncontended locks in it.
  bool fast_path = true;
  std::string table_socket;
  // While observed, the event rings beside the table (ipc/table/event_ring.h) are
  // drained at least this often, and before each request; 0: before each request
  // alone.
  uint32_t ring_drain_ms = 2;
  // Keep the events from the start for the first subscriber (LockNotes).
  bool events_from_start = false;
  // Names given a slot, kept for the daemon's life (their names too): past them a
  // name goes through the daemon.
  uint32_t table_slots = 4096;
  // How the answer to a session's table request goes out with the table's
  // descriptor (POSIX: the table is in no folder; null on Windows): the daemon's
  // SendMsgWithDescriptor. Unset: DaemonMethods::SendMsg, without it.
  SendWithDescriptor send_with_descriptor;
};

// Before the daemon starts serving; dispatch thread only.
void LockModule_Configure(const LockModuleOptions& options);

// What the lock table holds now, for tests and the log. Dispatch thread only.
struct LockModuleStats {
  size_t entries = 0;    // names in the table: held, waited for, marked or told
  size_t marks = 0;      // abandoned marks of free locks kept by name
  size_t told = 0;       // "told" entries (see docs/architecture.md)
  uint64_t dropped = 0;  // marks that went into the filter since the daemon started
  size_t reserved = 0;   // locks of the previous daemon not yet reclaimed
  bool in_grace = false;
  uint64_t table_bytes = 0;  // what the budget counts now
  std::string journal;       // LockJournal::Describe: "kept at PATH", "failing: WHY", "none"
};
LockModuleStats LockModule_Stats();

// The clients that hold locks now, each with how many, in client id order: what
// a stop that refuses while locks are held names. Dispatch thread only.
struct LockHolder {
  uint32_t client_id = 0;
  uint32_t process_id = 0;  // from the client's hello
  size_t locks = 0;
};
std::vector<LockHolder> LockModule_Holders();

// The daemon is about to stop: the clients that go now leave their locks held in
// the journal, for the next daemon's grace. Dispatch thread only.
void LockModule_Stopping();

// How long the dispatch loop may wait for events before the lock module has
// something to do (the grace's end): bound_ms, or less (-1: no bound). Dispatch
// thread only.
int64_t LockModule_WaitMs(int64_t bound_ms);

// The end of a dispatch turn: hands over the turn's lock events, as kLockEvents
// message bodies that each fit a frame, and the subscribers they are for; the
// daemon sends each body once for all of them. Dispatch thread only.
void LockModule_EndTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to);
// Then, once those bodies are queued for their subscribers: answers the pings
// that came while the turn held events, each behind the events its client is
// owed. A dispatch turn may take many requests (a Windows completion port gives
// them while it has any), so such a ping answered at once could overtake the
// events its own turn made. Dispatch thread only.
void LockModule_AnswerPings();

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_MODULE_H_
