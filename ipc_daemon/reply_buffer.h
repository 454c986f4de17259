#ifndef IPC_DAEMON_REPLY_BUFFER_H_
#define IPC_DAEMON_REPLY_BUFFER_H_

// Answers to one client gathered while its connection is backed up. While the
// backend holds output the peer has not taken, a new answer cannot go out before
// it anyway; queued as a frame of its own it would take two allocations and a
// queue entry, some 136 bytes of memory for a 28-byte answer. Gathered here, the
// answers take their bytes, and go to the backend as one OutFrame when the peer
// has taken the rest, or when the buffer is full.
//
// The buffer's capacity is counted in *live while it holds it, as an OutFrame
// counts its own, so that the daemon's bounds count what unsent answers take.
// Dispatch thread only.

#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon_io.h"
#include "kv_id.h"

namespace kvipc {

class ReplyBuffer {
 public:
  // The most one buffer gathers; a frame larger than this goes on its own.
  static constexpr size_t kChunk = 64 * 1024;

  explicit ReplyBuffer(size_t* live) : live_(live) {}
  ~ReplyBuffer() { *live_ -= counted_; }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;

  // Whether a frame with that payload length joins this buffer without passing
  // the chunk size.
  bool Fits(uint32_t payload_len) const {
    return bytes_.size() + kFrameHeaderSize + payload_len <= kChunk;
  }
  // Appends the frame; the caller has checked Fits.
  void Add(const kvID& target, const void* payload, uint32_t len);
  // What is gathered, as one OutFrame counted in *live; null when nothing is. The
  // buffer holds no memory after.
  OutFramePtr Take();
  bool empty() const { return bytes_.empty(); }
  // The memory it holds now.
  size_t held() const { return counted_; }

 private:
  size_t* live_;
  std::string bytes_;
  size_t counted_ = 0;  // bytes_'s capacity while it has any of its own, in *live_
};

}  // namespace kvipc

#endif  // IPC_DAEMON_REPLY_BUFFER_H_
