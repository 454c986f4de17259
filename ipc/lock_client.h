#ifndef IPC_LOCK_CLIENT_H_
#define IPC_LOCK_CLIENT_H_

// The client side of the named-lock service. The owner of a lock is one
// connection: a LockSession. The per-thread calls below give every calling thread
// a session of its own, so the owner is that thread, and each call is the thread's
// own blocking round trip.

#include <memory>
#include <string_view>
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
  // IPC_ERROR_DISCONNECTED otherwise. One thread at a time per session.
  kvStatus Acquire(std::string_view name, bool wait, Deadline deadline = kNoDeadline);

  // Gives the lock back: KV_OK, LOCK_ERROR_NOT_OWNER, LOCK_ERROR_BAD_NAME,
  // IPC_ERROR_DISCONNECTED.
  kvStatus Release(std::string_view name);

  // Every lock that is held or waited for, with holder and waiters.
  kvStatus List(std::vector<LockInfo>* out);

  Connection& connection() { return *conn_; }

 private:
  explicit LockSession(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
  // Sends a request and waits for the reply to `op` until the deadline.
  kvStatus Call(LockOp op, uint8_t flags, std::string_view name, Deadline deadline,
                FrameView* reply_frame, LockReply* reply);
  kvStatus AwaitReply(LockOp op, Deadline deadline, FrameView* frame, LockReply* reply);

  std::unique_ptr<Connection> conn_;
};

// The calling thread's own session, opened on first use with default options and
// closed when the thread ends. A thread whose session was lost (the daemon went
// away) keeps failing with IPC_ERROR_DISCONNECTED instead of silently reconnecting
// without the locks it held. Any thread.
kvStatus ThreadLockAcquire(std::string_view name, bool wait, Deadline deadline = kNoDeadline);
kvStatus ThreadLockRelease(std::string_view name);

// The options with which threads open their sessions from now on (default:
// ConnectOptions{}). Any thread.
void SetThreadLockOptions(const ConnectOptions& options);

// Ends every thread's session at once: calls blocked in other threads return
// IPC_ERROR_DISCONNECTED; the next call of each thread opens a new session, since
// these were closed on purpose and not lost. Any thread.
void ShutdownThreadLockSessions();

}  // namespace kvipc

#endif  // IPC_LOCK_CLIENT_H_
