#ifndef IPC_DAEMON_LOCK_NOTES_H_
#define IPC_DAEMON_LOCK_NOTES_H_

// Every lock operation is an event: with tracing on it goes to the daemon's log
// (names shown with control bytes escaped: one event, one line), and with
// subscribers it joins this dispatch turn's batch for them, in bodies that each
// fit a frame. Without either it costs one test. The events of the daemon's own
// path and those drained from the sessions' rings (lock_rings.h) meet here and
// leave in time order: Flush holds back those after a ring's unsettled entry.
// Dispatch thread only.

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
  // With keep_for_first, the events from the start are kept for the first
  // subscriber, which gets them before any other (ipcctl monitor --wait starts its
  // daemon so, to miss none of the first clients'), for kKeepForFirstNs at most.
  void Configure(const DaemonMethods* methods, bool trace, uint32_t max_payload,
                 bool keep_for_first, uint64_t now_ns);
  static constexpr uint64_t kKeepForFirstNs = 10'000'000'000;
  // Past kKeepForFirstNs without a subscriber, the kept events go; true when
  // that changed observed().
  bool StopKeepingAfter(uint64_t now_ns);

  void Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns);
  // An event of `name` that happened at t_ns (a session's ring says so), with
  // `queue` waiting after it.
  void Note(LockEventKind kind, const std::string& name, uint32_t queue, ClientHandle client,
            uint64_t t_ns);
  // The events noted so far, in time order, to the log and the batch, but for
  // those at or after hold_from_ns (0: none held back), which wait for a later
  // flush: a ring's entry of that time is not settled yet.
  void Flush(uint64_t hold_from_ns);
  // A client that said hello: a connect event with its process's ancestors, for
  // the subscribers when one asked for them (ipcctl record follows its command
  // by them); otherwise it costs one test.
  void Connected(ClientHandle client, uint64_t now_ns);
  // A name as the log shows it: control bytes, the backslash and the quote as
  // \xNN, so that it fits one line between quotes. Any thread.
  static std::string LogName(const std::string& name);

  // Clients that asked for every event (and those of them that asked for the
  // connect events too). Subscribe is true when the client was not one yet;
  // Unsubscribe is true when it was.
  bool Subscribe(ClientHandle client, bool connects) {
    if (connects) connect_watchers_.insert(client);
    keep_until_ns_ = 0;  // the kept events, in this turn's batch, go to it alone
    return subscribers_.insert(client).second;
  }
  bool Unsubscribe(ClientHandle client) {
    connect_watchers_.erase(client);
    return subscribers_.erase(client) > 0;
  }
  // Whether this turn has events for subscribers, waiting for TakeTurn.
  bool batched() const { return !batch_.empty(); }
  // Whether anyone follows every grant and release: tracing, or a subscriber.
  bool observed() const { return trace_ || !subscribers_.empty() || keep_until_ns_ != 0; }

  // This turn's events as kLockEvents message bodies, and whom they are for; the
  // batch starts again empty.
  void TakeTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to);

  void Clear();

 private:
  void Log(const LockEvent& e);
  // Joins the event to this turn's batch.
  void Batch(const LockEvent& e);

  const DaemonMethods* methods_ = nullptr;
  bool trace_ = false;
  uint32_t max_payload_ = 0;
  std::unordered_set<ClientHandle> subscribers_;
  std::unordered_set<ClientHandle> connect_watchers_;  // a part of subscribers_
  uint64_t keep_until_ns_ = 0;  // keeping the events for a first subscriber until then
  struct Frame {
    uint32_t count = 0;
    std::string events;
  };
  std::vector<Frame> batch_;
  std::vector<LockEvent> noted_;  // not flushed yet
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_NOTES_H_
