#ifndef IPC_DAEMON_LOCK_GRACE_H_
#define IPC_DAEMON_LOCK_GRACE_H_

// The grace this daemon opened for the holders of the one before it: until its
// end only reclaims take the reserved locks (LockMarks), or, when the previous
// journal could not be read whole ("unsure"), any lock not held; so too while a
// session of the previous daemon's shared table is awaited (LockReturns). It may
// end early once those are back. Dispatch thread only.

#include <cstdint>

namespace kvipc {

class LockGrace {
 public:
  void Open(uint64_t now_ns, uint32_t grace_ms, bool unsure) {
    end_ns_ = now_ns + uint64_t(grace_ms) * 1000000;
    unsure_ = unsure;
  }
  // The grace is over: whether it was unsure.
  bool Close() {
    bool unsure = unsure_;
    end_ns_ = 0;
    unsure_ = false;
    return unsure;
  }

  bool open() const { return end_ns_ != 0; }
  // Open, after a journal that could not be read whole.
  bool unsure() const { return end_ns_ != 0 && unsure_; }
  bool Due(uint64_t now_ns) const { return end_ns_ != 0 && now_ns >= end_ns_; }
  // How long the dispatch loop may wait before the grace's end: bound_ms or less
  // (-1: no bound).
  int64_t WaitMs(int64_t bound_ms, uint64_t now_ns) const;

 private:
  uint64_t end_ns_ = 0;
  bool unsure_ = false;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_GRACE_H_
