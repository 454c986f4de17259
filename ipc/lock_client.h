#ifndef IPC_LOCK_CLIENT_H_
#define IPC_LOCK_CLIENT_H_

// The client side of the named-lock service. The owner of a lock is one
// connection: a LockSession. The per-thread calls below give every calling thread
// a session of its own, so the owner is that thread, and each call is the thread's
// own blocking round trip.

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "connection.h"
#include "lock_protocol.h"

namespace kvipc {

class LockSession {
 public:
  // Connects (see Connection::Open).
  static kvStatus Open(const ConnectOptions& options, std::unique_ptr<LockSession>* out,
                       std::string* why = nullptr);

  // Takes the lock. With wait, stands in line (strict arrival order) until granted
  // or the deadline passes; a wait that times out leaves the line without
  // disturbing the others. Without wait, LOCK_ERROR_BUSY at once when another owner
  // holds it. KV_OK, or KV_LOCK_ABANDONED when the previous owner went away holding
  // it; LOCK_ERROR_ALREADY_HELD, LOCK_ERROR_BAD_NAME, IPC_ERROR_TIMEOUT,
  // IPC_ERROR_DISCONNECTED, LOCK_ERROR_TOO_MANY otherwise. While it waits, the
  // session asks the daemon whether it is still there each time it has been quiet
  // for the reply bound; a daemon that says nothing for two bounds ends the session
  // with IPC_ERROR_TIMEOUT. One thread at a time per session.
  kvStatus Acquire(std::string_view name, bool wait, Deadline deadline = kNoDeadline);

  // Gives the lock back and returns once the daemon has freed it or handed it to
  // its next waiter, with the daemon's status: KV_OK, or LOCK_ERROR_NOT_OWNER when
  // this session does not hold it. LOCK_ERROR_BAD_NAME without asking;
  // IPC_ERROR_DISCONNECTED, IPC_ERROR_TIMEOUT (a daemon silent for two reply
  // bounds) otherwise. So once it returns KV_OK, any client told so can take the
  // lock. One thread at a time per session.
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

  Connection& connection() { return *conn_; }

 private:
  LockSession(std::unique_ptr<Connection> conn, std::chrono::milliseconds reply_bound)
      : conn_(std::move(conn)), reply_bound_(reply_bound) {}
  // An acquire's answer: a success records the grant it carries.
  kvStatus Granted(std::string_view name, const LockReply& reply, const LockGrant* grant);
  // Sends a request and waits for the reply to `op` until the deadline.
  kvStatus Call(LockOp op, uint8_t flags, std::string_view name, Deadline deadline,
                FrameView* reply_frame, LockReply* reply);
  // Waits for the answer to `op` until the deadline, asking the daemon whether it
  // is still there each time it has been quiet for the reply bound.
  kvStatus AwaitReply(LockOp op, Deadline deadline, FrameView* frame, LockReply* reply);

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::unique_ptr<Connection> conn_;
  std::chrono::milliseconds reply_bound_;
  int pings_outstanding_ = 0;  // asked whether the daemon is there; answers to skip
  // What this session holds, with the grant of each.
  std::unordered_map<std::string, LockGrant, NameHash, std::equal_to<>> held_;
};

// The calling thread's own session, opened on first use with default options and
// closed when the thread ends. A thread whose session was lost (the daemon went
// away) keeps failing with IPC_ERROR_DISCONNECTED instead of silently reconnecting
// without the locks it held. Any thread.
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
