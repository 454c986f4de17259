#ifndef IPC_LOCK_CLIENT_H_
#define IPC_LOCK_CLIENT_H_

// The client side of the named-lock service. The owner of a lock is one
// connection: a LockSession. The per-thread calls below give every calling thread
// a session of its own, so the owner is that thread, and each call is the thread's
// own blocking round trip.
//
// A session outlives its daemon. When the daemon goes away (found by a call, or by
// Service), the session connects again at once, starting a daemon as Open does,
// and reclaims every lock it holds with its grant; a daemon that starts after one
// that ended with locks held keeps them for such reclaims for a grace
// (docs/architecture.md). A lock that cannot be kept (no reclaim within the grace,
// no daemon within the start bound, or a daemon silent for two reply bounds) is
// lost, and its holder is told at once: the call that found it returns
// LOCK_ERROR_LOST (a blocked call returns), and so does that lock's Release.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "connection.h"
#include "event_ring.h"
#include "lock_protocol.h"
#include "lock_table_shm.h"
#include "thread_annotations.h"

namespace kvipc {

class LockSession {
 public:
  // Connects (see Connection::Open). The options are kept for reconnecting.
  static kvStatus Open(const ConnectOptions& options, std::unique_ptr<LockSession>* out,
                       std::string* why = nullptr);

  // Takes the lock, alone (kExclusive) or shared with other kShared holders; a
  // shared acquire waits behind any waiter that came before it, so a writer in
  // line is never passed. A shared grant is not kept through a daemon restart:
  // when the daemon goes away, a shared lock is lost (LOCK_ERROR_LOST) without a
  // reclaim. With wait, stands in line (strict arrival order) until granted
  // or the deadline passes; a wait that times out leaves the line without
  // disturbing the others. Without wait, LOCK_ERROR_BUSY at once when another owner
  // holds it. KV_OK, or KV_LOCK_ABANDONED when the previous owner went away holding
  // it; LOCK_ERROR_BAD_NAME without asking; LOCK_ERROR_ALREADY_HELD, IPC_ERROR_TIMEOUT,
  // IPC_ERROR_DISCONNECTED (closed, or no daemon to reconnect to),
  // LOCK_ERROR_TOO_MANY, LOCK_ERROR_LOST (a lock of this session was lost
  // meanwhile; see above) otherwise. While it waits, the session asks the daemon
  // whether it is still there each time it has been quiet for the reply bound; a
  // daemon that says nothing for two bounds ends that connection with
  // IPC_ERROR_TIMEOUT (the next call connects again). When the daemon goes away
  // while it waits, the acquire queues again at the next one. One thread at a time
  // per session.
  kvStatus Acquire(std::string_view name, bool wait, Deadline deadline = kNoDeadline,
                   LockMode mode = LockMode::kExclusive);

  // The line naming the cycle of waits of the last acquire refused with
  // LOCK_ERROR_DEADLOCK ("pid 10 (thread 11, client 3) waits for 'B' behind ...").
  // Such a refusal comes at once and changes nothing: the session keeps what it
  // held. One thread at a time per session.
  const std::string& deadlock() const { return deadlock_; }

  // From now on this session acts for the holds of the connection `inherited`, a
  // connection to the same daemon that this process inherited (KVIPC_LOCK_FD of a
  // command run under `ipcctl lock`): the holds last until this session is done,
  // so the daemon counts its waits as theirs when it looks for cycles of waits.
  // The proof is a vouch written on that connection, which only a process that
  // has it can write; nothing is read from it (its owner does). KV_OK;
  // KV_ERROR_INVALID_ARG when `inherited` is no connection to this session's
  // daemon (nothing is written to it then) or the session acts for another
  // already; IPC_ERROR_TIMEOUT when the daemon did not hear the vouch within the
  // reply bound; the failures of a call. After a reconnect the session acts for
  // nobody (the connection it acted for ended with its daemon). One thread at a
  // time per session.
  kvStatus ActFor(intptr_t inherited);

  // Gives the lock back and returns once the daemon has freed it or handed it to
  // its next waiter, with the daemon's status: KV_OK, or LOCK_ERROR_NOT_OWNER when
  // this session does not hold it. LOCK_ERROR_BAD_NAME without asking;
  // IPC_ERROR_DISCONNECTED, IPC_ERROR_TIMEOUT (a daemon silent for two reply
  // bounds), LOCK_ERROR_LOST (this lock, or another, was lost with its daemon)
  // otherwise. So once it returns KV_OK, any client told so can take the lock. One
  // thread at a time per session.
  kvStatus Release(std::string_view name);

  // The token and generation of the grant by which this session holds `name`
  // (see LockGrant): KV_OK, or LOCK_ERROR_NOT_OWNER when it does not hold it. Asks
  // nothing of the daemon. One thread at a time per session.
  kvStatus Token(std::string_view name, LockGrant* out) const;

  // Every lock that is held, with holder and waiters (the daemon answers in pieces
  // that each fit a frame).
  kvStatus List(std::vector<LockInfo>* out);

  // How many wait for `name` now (0 when it is free or held with nobody waiting).
  kvStatus CountWaiters(std::string_view name, size_t* count);

  // For a holder that waits for something else (a child process, say): a
  // descriptor that becomes readable when the daemon sends or goes away (POSIX;
  // -1 on Windows, where the holder calls Service now and then instead). It
  // changes when the session reconnects: take it again after each Service.
  intptr_t watch_handle() const;
  // Reads what has come without waiting. When the daemon has gone, connects again
  // and reclaims what the session holds, blocking until that is done; a session
  // that used the shared table says it is back even when it holds nothing, since
  // the new daemon keeps every name waiting until each such session is back or
  // its grace ends. KV_OK (all is kept, or nothing was held), LOCK_ERROR_LOST once
  // a lock is lost (Lost() names them), IPC_ERROR_DISCONNECTED after Close. One
  // thread at a time per session, as for the calls above.
  kvStatus Service();
  // The locks lost with their daemon and not yet released (each Release of one
  // answers LOCK_ERROR_LOST and forgets it).
  std::vector<std::string> Lost() const;

  // From now on, takes and gives back uncontended locks in the daemon's shared
  // lock table: one compare-and-swap each, no message and no system call; a lock
  // someone waits for, or any lock while the daemon observes (a subscriber,
  // --trace-locks), still goes through the daemon, in the same order. Asks the
  // daemon for the table once, and for each name's slot once. KV_OK,
  // KV_ERROR_NOT_AVAILABLE (the daemon shares none: every lock goes through it, as
  // before), or the failures of a call. Each fast acquire and release first sees
  // whether the table's daemon still lives (one load of the table's life word on
  // Linux, a look at its process on Windows); once it has gone the table is left
  // for good and the call goes on as on the daemon's path: reconnect, reclaim,
  // then ask the new daemon, so no lock is ever taken in a dead daemon's table.
  // A lock taken that way carries the grant {token, generation}, the token the
  // name's slot advanced with it (tokens grow per name on both paths). A lock the
  // daemon grants to a session with the table is written into its word too,
  // marked contended: its release is recorded in the word (HANDED) and told to the
  // daemon without waiting for an answer.
  // The session's key goes with the request, and the daemon journals it before it
  // answers (LOCK_ERROR_NOT_KEPT when it cannot: the locks go through the daemon
  // then): a daemon that starts after this one died finds the key and keeps every
  // name waiting in its grace until the session is back. A lock taken through the
  // table survives its daemon like one taken through the daemon: the reconnect
  // says the session is back and reclaims it with its grant, whatever that grant
  // is. After a reconnect the session asks the new daemon again. One thread at a
  // time per session.
  kvStatus UseFastPath();

  // Ends the session for good from any thread: a call blocked in another thread
  // returns IPC_ERROR_DISCONNECTED, and so does every later one; the daemon frees
  // what it held. Nothing reconnects.
  void Close();

  // The connection now (it changes at a reconnect). The thread that makes the
  // calls only.
  Connection& connection() { return *conn(); }

 private:
  LockSession(std::unique_ptr<Connection> conn, const ConnectOptions& options);
  // conn_ for the thread that makes the calls, the one thread that writes it
  // (with conn_mu_ held), so its own reads need no lock; any other thread reads
  // conn_ with conn_mu_ held (Close).
  Connection* conn() const KV_NO_THREAD_SAFETY_ANALYSIS { return conn_.get(); }
  // An acquire's answer: a success records the grant it carries.
  kvStatus Granted(std::string_view name, const LockReply& reply, const LockGrant* grant,
                   LockMode mode);
  // Sends a request and waits for the reply to `op` until the deadline; when the
  // daemon goes away meanwhile, recovers and sends it again.
  kvStatus Call(LockOp op, const std::string& request, Deadline deadline, FrameView* reply_frame,
                LockReply* reply);
  // A new connection and the reclaims of every held lock: KV_OK, LOCK_ERROR_LOST
  // (some were not kept), IPC_ERROR_DISCONNECTED (no daemon, nothing was held).
  kvStatus Recover();
  void LoseAll();
  // Waits for the answer to `op` until the deadline, asking the daemon whether it
  // is still there each time it has been quiet for the reply bound.
  kvStatus AwaitReply(LockOp op, Deadline deadline, FrameView* frame, LockReply* reply);

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // Close (any thread) against Recover's swap of conn_: the swap and every read
  // off the calling thread hold it (the calling thread reads through conn()).
  Mutex conn_mu_;
  std::unique_ptr<Connection> conn_ KV_GUARDED_BY(conn_mu_);
  // Drawn at random when the session opens, never 0, kept across reconnects: the
  // session's name in the journals of the daemons whose tables it used.
  const uint64_t key_;
  bool keyed_ = false;  // the daemon now journals key_ (the session asked for its table)
  ConnectOptions options_;
  std::atomic<bool> closed_{false};
  int pings_outstanding_ = 0;
  std::string deadlock_;  // asked whether the daemon is there; answers to skip
  // What this session holds, with the grant of each.
  std::unordered_map<std::string, LockGrant, NameHash, std::equal_to<>> held_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> lost_;
  // Of held_, those held shared: lost, not reclaimed, with their daemon.
  std::unordered_set<std::string, NameHash, std::equal_to<>> shared_;
  // The shared lock table, while UseFastPath holds.
  struct FastPath {
    std::unique_ptr<LockTable> table;
    uint64_t tag = 0;
    uint64_t generation = 0;
    std::unordered_map<std::string, int64_t, NameHash, std::equal_to<>> slots;  // -1: none
    std::unordered_set<std::string, NameHash, std::equal_to<>> held;  // through their words
    // The daemon's event rings and this session's end of its ring, once asked for
    // (none: the daemon gave none).
    std::unique_ptr<EventRings> rings;
    std::unique_ptr<EventRings::Writer> ring;
    bool ring_asked = false;
  };
  std::unique_ptr<FastPath> fast_;
  bool fast_wanted_;
  // The slot of `name` in the table (asked once), or -1; *failed set when the ask
  // itself failed (as Call does).
  int64_t FastSlot(std::string_view name, kvStatus* failed);
  // The table's daemon has gone: neither the table nor the connection is used again.
  void LeaveDeadTable();
  // After the daemon granted `name`: held through its word when the word holds
  // this session's tag (the daemon wrote it), so that its release goes there.
  void NoteWordGrant(std::string_view name);
  // A fast acquire that the observe flag sent to the daemon (got kObserved): taken
  // through the word all the same when this session's event ring records it
  // (asked for the first time here), *token its grant's; else got
  // (lock_client_ring.cc).
  LockTable::Acquired ObservedAcquire(uint32_t slot, LockTable::Acquired got, uint64_t* token);
  // A fast release, recorded in the ring when its grant was.
  LockTable::Released RecordedRelease(uint32_t slot);
};

// Where a command run under `ipcctl lock` finds the connection that owns its lock:
// the descriptor (POSIX) or handle (Windows) in decimal.
constexpr char kLockConnectionEnv[] = "KVIPC_LOCK_FD";
// The connection kLockConnectionEnv names, or -1 when it is not set or not a
// number (whether it is a connection at all, ActFor checks). Any thread.
intptr_t InheritedLockConnection();

// The calling thread's own session, opened on first use with default options and
// closed when the thread ends. When its daemon goes away it reconnects and
// reclaims as any session does; a lock it could not keep answers LOCK_ERROR_LOST.
// Any thread.
kvStatus ThreadLockAcquire(std::string_view name, bool wait, Deadline deadline = kNoDeadline);
kvStatus ThreadLockRelease(std::string_view name);
// The grant by which the calling thread holds `name` (LockSession::Token); also
// the failures of opening its session. Any thread.
kvStatus ThreadLockToken(std::string_view name, LockGrant* out);

// The options with which threads open their sessions from now on (default:
// ConnectOptions{}). Any thread.
void SetThreadLockOptions(const ConnectOptions& options);

// Ends every thread's session at once: calls blocked in other threads return
// IPC_ERROR_DISCONNECTED; the next call of each thread opens a new session, since
// these were closed on purpose and not lost. Any thread.
void ShutdownThreadLockSessions();

}  // namespace kvipc

#endif  // IPC_LOCK_CLIENT_H_
