#include <cstring>

#include "connection.h"

namespace kvipc {

kvStatus Connection::Hello(Deadline deadline) {
  std::string hello = EncodeHello({kProtocolVersion, CurrentProcessId(), CurrentThreadId()});
  // A daemon that refuses this client answers and closes at once; its answer is
  // still there to read even when the send itself failed.
  kvStatus sent = Send(kDaemonTarget, hello.data(), uint32_t(hello.size()));
  FrameView frame;
  kvStatus s = Receive(deadline, &frame);
  if (KV_FAILED(s)) return KV_FAILED(sent) ? sent : s;
  HelloReply reply;
  if (!(frame.target == kDaemonTarget) ||
      !DecodeHelloReply(frame.payload, frame.payload_len, &reply))
    return IPC_ERROR_PROTOCOL;
  if (KV_FAILED(reply.status)) return reply.status;
  client_id_ = reply.client_id;
  daemon_pid_ = reply.daemon_pid;
  return KV_OK;
}

kvStatus Connection::Receive(Deadline deadline, FrameView* frame) {
  start_ += consumed_;
  consumed_ = 0;
  while (true) {
    size_t need = 0;
    switch (DecodeFrame(buf_.data() + start_, end_ - start_, kDefaultMaxFrame, frame, &need)) {
      case DecodeResult::kFrame:
        consumed_ = need;
        return KV_OK;
      case DecodeResult::kMalformed:
      case DecodeResult::kTooLarge:
        dead_ = true;
        return IPC_ERROR_PROTOCOL;
      case DecodeResult::kNeedMore:
        break;
    }
    if (dead_) return IPC_ERROR_DISCONNECTED;
    // Make room: move what is left to the front, grow for a frame larger than the
    // buffer.
    if (start_ > 0) {
      memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (need > buf_.size()) buf_.resize(need);
    if (kvStatus s = Fill(deadline); KV_FAILED(s)) return s;
  }
}

}  // namespace kvipc
