#ifndef IPC_LOCK_EVENTS_H_
#define IPC_LOCK_EVENTS_H_

// A subscriber of the lock service's events: a connection of its own that hears
// about every lock operation the daemon makes (see LockEvent), batched once per
// dispatch turn. One thread at a time per stream.

#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "lock_protocol.h"

namespace kvipc {

class LockEventStream {
 public:
  // Connects (see Connection::Open) and subscribes; events of operations after the
  // daemon took the subscription come in, and with `connects` a connect event for
  // each client that says hello from then on. KV_OK, or the failures of Open.
  static kvStatus Open(const ConnectOptions& options, std::unique_ptr<LockEventStream>* out,
                       std::string* why = nullptr, bool connects = false);

  // Waits until the deadline for the next batch and appends its events. KV_OK,
  // IPC_ERROR_TIMEOUT (nothing came), IPC_ERROR_DISCONNECTED, IPC_ERROR_PROTOCOL.
  kvStatus Next(Deadline deadline, std::vector<LockEvent>* out);

  // Returns once every event of what the daemon did before this call has been
  // appended (two round trips: the daemon sends a turn's events after the turn).
  // Fails like Next, with IPC_ERROR_TIMEOUT past the deadline.
  kvStatus Sync(Deadline deadline, std::vector<LockEvent>* out);

  uint32_t daemon_pid() const { return conn_->daemon_pid(); }

 private:
  LockEventStream(std::unique_ptr<Connection> conn, bool connects)
      : conn_(std::move(conn)), connects_(connects) {}
  // Reads one frame: events are appended; *pinged tells a ping's answer.
  kvStatus ReadOne(Deadline deadline, std::vector<LockEvent>* out, bool* pinged);

  std::unique_ptr<Connection> conn_;
  bool connects_;  // keeps connect events, which another subscriber may have asked for
};

}  // namespace kvipc

#endif  // IPC_LOCK_EVENTS_H_
