// Fuzz target for everything that decodes bytes a peer sent: the frame decoder
// and the decoders of every message body.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lock_protocol.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  while (pos < size) {
    kvipc::FrameView f;
    size_t consumed = 0;
    if (kvipc::DecodeFrame(data + pos, size - pos, 4096, &f, &consumed) !=
        kvipc::DecodeResult::kFrame)
      break;
    kvipc::Hello hello;
    kvipc::HelloReply hello_reply;
    kvipc::LockReply lock_reply;
    kvipc::DaemonStatus status;
    kvipc::ErrorReply error;
    std::vector<kvipc::LockInfo> locks;
    kvipc::DecodeHello(f.payload, f.payload_len, &hello);
    kvipc::DecodeHelloReply(f.payload, f.payload_len, &hello_reply);
    kvipc::DecodeStatusReply(f.payload, f.payload_len, &status);
    kvipc::DecodeErrorReply(f.payload, f.payload_len, &error);
    if (kvipc::DecodeLockReply(f.payload, f.payload_len, &lock_reply))
      kvipc::DecodeLockList(f.payload + kvipc::kReplyHeaderSize,
                            f.payload_len - kvipc::kReplyHeaderSize, &locks);
    pos += consumed;
  }
  return 0;
}
