// Fuzz target for everything that decodes bytes a peer sent: the frame decoder
// and the decoders of every message body. A body of lock events that decodes is
// also encoded again, and must give back the same bytes: the decoder takes
// nothing the encoder would not write.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lock_protocol.h"
#include "wire.h"

namespace {

void CheckLockEvents(const uint8_t* body, size_t len) {
  std::vector<kvipc::LockEvent> events;
  if (!kvipc::DecodeLockEvents(body, len, &events)) return;
  kvipc::Writer w;
  w.U32(uint32_t(events.size()));
  std::string again = w.data();
  for (const kvipc::LockEvent& e : events) kvipc::AppendLockEvent(e, &again);
  if (again.size() != len || memcmp(again.data(), body, len) != 0) {
    fprintf(stderr, "lock events of %zu bytes encode again as %zu other bytes\n", len,
            again.size());
    abort();
  }
}

}  // namespace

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
    if (kvipc::DecodeLockReply(f.payload, f.payload_len, &lock_reply)) {
      const uint8_t* body = f.payload + kvipc::kReplyHeaderSize;
      size_t body_len = f.payload_len - kvipc::kReplyHeaderSize;
      kvipc::DecodeLockList(body, body_len, &locks);
      CheckLockEvents(body, body_len);
    }
    pos += consumed;
  }
  return 0;
}
