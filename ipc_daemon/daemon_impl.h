#ifndef IPC_DAEMON_DAEMON_IMPL_H_
#define IPC_DAEMON_DAEMON_IMPL_H_

// The daemon's core: the loop, its policies, modules, dispatch and the
// DaemonMethods table (daemon.cc), over an I/O backend (daemon_io.h).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "daemon.h"
#include "daemon_io.h"
#include "drovane.h"
#include "endpoint.h"
#include "ipc_module.h"
#include "module_host.h"
#include "reply_buffer.h"
#include "thread_annotations.h"
#include "wire.h"

namespace kvipc {

struct Client {
  explicit Client(size_t* live_out_bytes) : replies(live_out_bytes) {}
  uint32_t id = 0;
  bool hello_done = false;  // modules know it (ClientUp ran)
  bool closing = false;     // scheduled for disconnect: no more reads or sends
  bool drain = true;        // what is queued still goes out on close, when it can
  uint64_t hello_due_ms = 0;
  IPCClientInfo info{};
  std::vector<uint8_t> in;  // the start of a frame that has not fully arrived
  // A subscriber of the lock events: the next batch of the event log it has not
  // been handed. Batches go to the backend in the fan-out's share of a turn while
  // the backend holds little of its output, or all before an answer to it.
  bool subscribed = false;
  uint64_t next_event = 0;
  bool in_fanout = false;  // in Impl::fanout
  bool stalled = false;    // its backend holds a feed: back when its peer has read it
  // Answers that came while the backend held unsent output for it; they go to
  // the backend before anything else does, so the order stays the order sent.
  ReplyBuffer replies;
};

// The lock events' batches, each one frame shared by every subscriber, kept
// until the last subscriber behind with it has been handed it.
struct EventLog {
  struct Entry {
    OutFramePtr frame;
    uint64_t end;      // bytes of the log up to and with this entry
    uint32_t readers;  // subscribers not yet handed it
  };
  std::deque<Entry> entries;
  uint64_t first = 0;  // the sequence number of entries.front()
  uint64_t start = 0;  // bytes of the log before entries.front()
  uint64_t next() const { return first + entries.size(); }
  uint64_t end() const { return entries.empty() ? start : entries.back().end; }
  // Bytes from batch `seq` to the end.
  uint64_t BytesFrom(uint64_t seq) const {
    return seq == first ? end() - start : end() - entries[size_t(seq - first - 1)].end;
  }
  // One reader is done with the batches from `seq` up to (not with) `until`.
  void Release(uint64_t seq, uint64_t until) {
    for (; seq < until; ++seq) --entries[size_t(seq - first)].readers;
    while (!entries.empty() && entries.front().readers == 0) {
      start = entries.front().end;
      entries.pop_front();
      ++first;
    }
  }
};

struct Daemon::Impl {
  Impl(DaemonOptions o, std::unique_ptr<DaemonIo> backend);

  DaemonOptions opt;
  Endpoint endpoint;
  // Bytes of every OutFrame alive (queued, in flight, waiting for the fan-out),
  // each buffer counted once. Declared before io, which holds frames.
  size_t live_out_bytes = 0;
  std::unique_ptr<DaemonIo> io;
  std::atomic<bool> stop{false};
  Mutex stopped_mu;
  std::condition_variable_any stopped_cv;
  bool running KV_GUARDED_BY(stopped_mu) = false;  // Start succeeded, Run has not returned
  std::thread::id dispatch_thread;
  uint64_t started_ms = 0;
  uint64_t idle_since_ms = 0;
  uint64_t next_log_check_ms = 0;  // when EndTurn next looks at the log's size
  // Taking connections is paused (out of descriptors, a lost listener) until a
  // client leaves or this time; the episode was logged once.
  bool accept_paused = false;
  bool accept_trouble_logged = false;
  uint64_t accept_resume_ms = 0;
  std::unordered_map<uint32_t, std::unique_ptr<Client>> clients;
  std::deque<uint32_t> awaiting_hello;  // in connection order: earliest deadline first
  std::deque<uint32_t> fanout;          // subscribers with events to hand out, in turn
  std::vector<Client*> subscribers;     // walked on every turn with events: no lookups
  EventLog events;
  std::vector<uint32_t> to_close;
  ModuleHost modules;
  DaemonMethods methods{};

  void Log(const char* format, ...) DV_PRINTF_LIKE(2, 3);
  Client* Find(ClientHandle handle);
  uint64_t Now() { return io->NowMs(); }

  StartResult Start(std::string* why);
  LockAttempt TakeLock(std::string* why);  // the lock-file retry
  void Loop();
  void OnEvent(const IoEvent& e);
  void OnAccepted(const IoEvent& e);
  void OnAcceptFailed(const IoEvent& e);
  // When the loop must look again: the idle exit, the first hello deadline, the
  // accept retry, or now while the fan-out has work left.
  uint64_t NextDeadline(uint64_t now) const;
  // Whether the idle time is up (said in the log).
  bool IdleTimeUp(uint64_t now);
  void ExpireHellos(uint64_t now);
  void ResumeAccepting();
  std::string HelloAnswer(kvStatus status, uint32_t client_id) const;
  // Takes bytes read from the client: dispatches every whole frame, keeps the rest
  // of an incomplete one; stops at a protocol error.
  void OnBytes(Client* c, const uint8_t* data, size_t n);
  // The client's stream has ended (half a frame left is a protocol error).
  void PeerClosed(Client* c);
  // Handles every whole frame in data[0..len); returns the bytes they took.
  size_t DispatchFrames(Client* c, const uint8_t* data, size_t len);
  void KeepInput(Client* c, const uint8_t* data, size_t n);
  void OnFrame(Client* c, const FrameView& frame);
  void OnHello(Client* c, const FrameView& frame);
  void OnControl(Client* c, const FrameView& frame);
  // Stops the daemon, unless locks are held and the request is not forced: then
  // the answer names their holders and the daemon serves on.
  void OnStopRequest(Client* c, bool force);
  kvStatus Queue(Client* c, const kvID& target, const void* data, uint32_t len,
                 std::shared_ptr<const int> descriptor = nullptr);
  // Gives the backend the frame (none: nothing), after the client's gathered
  // answers. False, and the client is scheduled to close, when its connection is
  // dead.
  bool Hand(Client* c, OutFramePtr frame);
  // Hands the subscriber's waiting event batches to the backend, all of them or
  // (`feed`) while the backend holds less than a feed of its output.
  bool SendEvents(Client* c, bool feed);
  // A client's output not yet taken by its peer, as the memory it takes: in the
  // backend, its gathered answers and (a subscriber's) the event log.
  size_t Unsent(const Client* c) const;
  void Unsubscribe(Client* c);
  // Disconnects the client when its unsent bytes pass the bound.
  void CheckPending(Client* c);
  // Past the bound on all unsent bytes, the clients holding the most go first.
  void CheckTotalPending();
  void ScheduleClose(Client* c, const std::string& reason);
  // Disconnects every scheduled client: ClientDown to each module, then the
  // backend closes it.
  void ReapClosed();
  void StopAll();  // the orderly end of Run
  // The end of a dispatch turn, after its answers went out and before the loop
  // waits again: the turn's lock events join their subscribers' queues, module
  // output buffered in this turn goes to stdout, the log is rotated when due.
  void EndTurn();
  // The fan-out's share of a turn: at most opt.fanout_per_turn subscribers get
  // their waiting events.
  void FanOut();
  std::string StatusBody() const;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_IMPL_H_
