#ifndef IPC_DAEMON_DAEMON_IO_H_
#define IPC_DAEMON_DAEMON_IO_H_

// The daemon's I/O seam. The core (daemon.cc) owns the loop and every policy:
// when to wait and for how long, what to read from whom, admission and refusal,
// the bounds on unsent bytes, reaping, the lock-file retry. A backend
// (daemon_io_posix.cc, daemon_io_win32.cc, or a test's fake) only moves bytes:
// it takes the lock file, listens, waits for events, sends and closes.
//
// Threading: every call is made on the dispatch thread, except Wake (any thread,
// and async-signal-safe on POSIX) and the destructor (after the loop ended).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "daemon.h"
#include "endpoint.h"
#include "wire.h"

namespace kvipc {

// The one clock of the daemon and its modules: milliseconds of the monotonic
// clock (std::chrono::steady_clock, as the lock service's event times).
uint64_t MonotonicMs();
constexpr uint64_t kNoDeadline = ~uint64_t(0);

// One whole frame ready to go, or several in one buffer (answers gathered while a
// connection was backed up, see reply_buffer.h), shared by every connection it is
// queued for (an event batch goes to each subscriber as one buffer). The memory
// it takes is counted in *live for as long as it exists, so the core knows how
// much the unsent output of the daemon holds, each buffer counted once.
//
// A frame may carry a descriptor (POSIX), which goes to the peer with the frame's
// first byte (SCM_RIGHTS) and stays open while the frame exists.
class OutFrame {
 public:
  // Memory of a frame beyond its buffer: the object, the shared count, and the
  // allocator's headers of the two.
  static constexpr size_t kOverhead = 96;

  OutFrame(size_t* live, const kvID& target, const void* payload, uint32_t len,
           std::shared_ptr<const int> descriptor = nullptr);
  // Takes frames already encoded, whole.
  OutFrame(size_t* live, std::string frames);
  ~OutFrame() { *live_ -= cost(); }
  OutFrame(const OutFrame&) = delete;
  OutFrame& operator=(const OutFrame&) = delete;
  const std::string& bytes() const { return bytes_; }
  // The memory it takes, as counted in *live.
  size_t cost() const { return bytes_.capacity() + kOverhead; }
  const int* descriptor() const { return descriptor_.get(); }

 private:
  size_t* live_;
  std::string bytes_;
  std::shared_ptr<const int> descriptor_;
};
using OutFramePtr = std::shared_ptr<const OutFrame>;

struct IoEvent {
  enum Kind {
    kAccepted,      // a new connection `conn`; same_user and peer say who it is
    kReadable,      // `len` bytes of `conn` at `data`, valid during the call only
    kWritable,      // `conn`'s peer has taken everything it was sent
    kClosed,        // `conn`'s peer has gone or its stream failed; nothing more comes
    kAcceptFailed,  // the listener cannot take (or be given) the next connection: why
  };
  Kind kind;
  uint32_t conn = 0;
  const uint8_t* data = nullptr;
  size_t len = 0;
  bool same_user = false;
  bool out_of_descriptors = false;  // kAcceptFailed: the process or system limit
  std::string peer;                 // kAccepted: "uid 1000", "process 4242"
  std::string why;                  // kAcceptFailed
};

enum class LockAttempt { kTaken, kBusy, kFailed };

class DaemonIo {
 public:
  using Sink = std::function<void(const IoEvent&)>;
  virtual ~DaemonIo() = default;

  // Tries once, without waiting, to take the endpoint's lock file: kBusy while
  // someone else holds it, kFailed (*why) when it cannot be opened.
  virtual LockAttempt TryLock(std::string* why) = 0;
  // With the lock held: replaces a dead daemon's endpoint and listens.
  // kAlreadyRunning when something else answers there; kFailed with *why.
  // `note` receives lines for the log (a stale socket replaced).
  virtual StartResult Listen(const std::function<void(const std::string&)>& note,
                             std::string* why) = 0;
  // Closes the listener, every connection left, and releases the lock file and
  // the socket file. Idempotent.
  virtual void CloseEndpoint() = 0;

  // Waits until an event comes, Wake is called, or the monotonic clock reaches
  // deadline_ms (kNoDeadline: no limit); then hands the events of that moment to
  // sink, reading at most read_budget bytes of each connection (more stays for the
  // next call). A connection the sink closes gets no more events. False when
  // waiting itself fails (*why).
  virtual bool Wait(uint64_t deadline_ms, size_t read_budget, const Sink& sink,
                    std::string* why) = 0;
  // Sends the frames, in order and in as few writes as it can, now as far as the
  // connection takes them; the rest stays queued and goes out as the peer reads.
  // False: the connection is dead.
  virtual bool Send(uint32_t conn, const OutFramePtr* frames, size_t count) = 0;
  // Bytes given to Send for conn that the peer has not taken, a write in flight
  // included.
  virtual size_t Unsent(uint32_t conn) const = 0;
  // Ends a connection without blocking the caller. With drain, what is queued
  // still goes out first when it can (a refusal's last answer), for a short while.
  virtual void Close(uint32_t conn, bool drain) = 0;
  // Stops or resumes taking connections (out of descriptors, a lost listener:
  // resuming re-creates what is missing and may report kAcceptFailed again).
  virtual void SetAccepting(bool on) = 0;
  // Makes a Wait in progress (or the next one) return at once.
  virtual void Wake() = 0;
  // The clock deadlines are read against: MonotonicMs, or a test's own.
  virtual uint64_t NowMs() { return MonotonicMs(); }
};

// The backend of this platform for an endpoint, sized for that many clients (on
// POSIX it raises the descriptor limit to fit, and says so when it cannot).
std::unique_ptr<DaemonIo> NewPlatformIo(const Endpoint& endpoint, uint32_t max_clients);

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_IO_H_
