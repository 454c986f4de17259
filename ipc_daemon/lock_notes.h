#ifndef IPC_DAEMON_LOCK_NOTES_H_
#define IPC_DAEMON_LOCK_NOTES_H_

// Every lock operation is an event: with tracing on it goes to the daemon's log
// (names shown with control bytes escaped: one event, one line), and with
// subscribers it joins this dispatch turn's batch for them, in bodies that each
// fit a frame. Without either it costs one test. Dispatch thread only.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "ipc_module.h"
#include "lock_entry.h"
#include "lock_protocol.h"

namespace kvipc {

class LockNotes {
 public:
  void Configure(const DaemonMethods* methods, bool trace, uint32_t max_payload);

  void Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns);
  // A name as the log shows it: control bytes, the backslash and the quote as
  // \xNN, so that it fits one line between quotes. Any thread.
  static std::string LogName(const std::string& name);

  // Clients that asked for every event. Subscribe is true when the client was not
  // one yet; Unsubscribe is true when it was.
  bool Subscribe(ClientHandle client) { return subscribers_.insert(client).second; }
  bool Unsubscribe(ClientHandle client) { return subscribers_.erase(client) > 0; }
  // Whether anyone follows every grant and release: tracing, or a subscriber.
  bool observed() const { return trace_ || !subscribers_.empty(); }

  // This turn's events as kLockEvents message bodies, and whom they are for; the
  // batch starts again empty.
  void TakeTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to);

  void Clear();

 private:
  void Log(LockEventKind kind, const Lock* l, const IPCClientInfo& info, uint64_t now_ns);

  const DaemonMethods* methods_ = nullptr;
  bool trace_ = false;
  uint32_t max_payload_ = 0;
  std::unordered_set<ClientHandle> subscribers_;
  struct Frame {
    uint32_t count = 0;
    std::string events;
  };
  std::vector<Frame> batch_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_NOTES_H_
