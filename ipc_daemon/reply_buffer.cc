#include "reply_buffer.h"

#include <algorithm>
#include <cstring>

#include "wire.h"

namespace kvipc {

void ReplyBuffer::Add(const kvID& target, const void* payload, uint32_t len) {
  const size_t need = bytes_.size() + kFrameHeaderSize + len;
  if (need > bytes_.capacity()) {
    // Grown by doubling, never past the chunk: a client that lags a little keeps
    // a little.
    bytes_.reserve(std::min(kChunk, std::max({need, 2 * bytes_.capacity(), size_t(256)})));
    *live_ += bytes_.capacity() - counted_;
    counted_ = bytes_.capacity();
  }
  const size_t at = bytes_.size();
  bytes_.resize(need);
  EncodeFrameHeader(target, len, reinterpret_cast<uint8_t*>(bytes_.data() + at));
  if (len > 0) memcpy(bytes_.data() + at + kFrameHeaderSize, payload, len);
}

OutFramePtr ReplyBuffer::Take() {
  if (bytes_.empty()) return nullptr;
  *live_ -= counted_;
  counted_ = 0;
  std::string frames;
  frames.swap(bytes_);
  return std::make_shared<const OutFrame>(live_, std::move(frames));
}

}  // namespace kvipc
