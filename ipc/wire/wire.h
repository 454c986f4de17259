#ifndef IPC_WIRE_H_
#define IPC_WIRE_H_

// The framing spoken between clients and the daemon. Every integer is
// little-endian. A frame is:
//
//   u32 total length (this field, the target and the payload)
//   16 bytes target (kvID in its stored form)
//   payload (total length - 20 bytes)
//
// Frames to kDaemonTarget are the daemon's own control messages, each payload
// starting with the 8-byte header of kReplyHeaderSize (op, three zero bytes,
// status). See docs/wire.md.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv_id.h"
#include "kv_status.h"

namespace kvipc {

// What a client and a daemon say to each other, counted: it goes up with every
// change a build of the other number would misread. Both sides check it at the
// hello, whose own layout stays the same in every version (see docs/wire.md).
// Version 1 spoke layouts that changed under that same number, and its daemon's
// hello answer named no version.
constexpr uint32_t kProtocolVersion = 2;
constexpr uint32_t kFrameHeaderSize = 20;
// Default bound of a whole frame; the daemon takes --max-frame to change it.
constexpr uint32_t kDefaultMaxFrame = 16u << 20;
// The smallest frame limit a daemon takes: every answer it gives must fit one frame
// (a piece of the lock list holds at least one lock with its longest name).
constexpr uint32_t kMinMaxFrame = 1024;

// The all-zero target names the daemon itself.
constexpr kvID kDaemonTarget = {};

// Control operations (first byte of a control payload).
enum ControlOp : uint8_t {
#define KV_CONTROL_OP(name, value) name = value,
#include "control_op_list.h"
#undef KV_CONTROL_OP
};

// Every control payload, and every reply of the lock service, starts with these
// 8 bytes: op, three zero bytes, status (in requests: 0).
constexpr size_t kReplyHeaderSize = 8;

// Little-endian stores and loads over byte buffers.
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t GetU64(const uint8_t* p) {
  return GetU32(p) | uint64_t(GetU32(p + 4)) << 32;
}

// Appends little-endian values and bytes to a growing message body.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(char(v)); }
  void U16(uint16_t v);
  void U32(uint32_t v);
  void U64(uint64_t v);
  void Bytes(const void* data, size_t len) { out_.append(static_cast<const char*>(data), len); }
  // A string: u16 length, then its bytes. The caller keeps it to 65535 bytes.
  void Text(std::string_view s) {
    U16(uint16_t(s.size()));
    Bytes(s.data(), s.size());
  }
  void Header(uint8_t op, kvStatus status);  // the 8-byte reply header
  const std::string& data() const { return out_; }

 private:
  std::string out_;
};

// Reads little-endian values from a message body. A read past the end sets the
// reader's failed flag and yields zeros, so a decoder checks ok() once at the end.
class Reader {
 public:
  Reader(const void* data, size_t len) : p_(static_cast<const uint8_t*>(data)), left_(len) {}
  uint8_t U8();
  uint16_t U16();
  uint32_t U32();
  uint64_t U64();
  const uint8_t* Bytes(size_t len);  // null past the end
  std::string Text();                // a Writer::Text string; empty past the end
  size_t left() const { return left_; }
  bool ok() const { return ok_; }

 private:
  const uint8_t* p_;
  size_t left_;
  bool ok_ = true;
};

// One frame as found in a buffer; target and payload point into that buffer.
struct FrameView {
  kvID target;
  const uint8_t* payload;
  uint32_t payload_len;
};

enum class DecodeResult { kFrame, kNeedMore, kMalformed, kTooLarge };

// Looks for one whole frame at the start of data[0..len). kFrame: *frame is set and
// *consumed is its size. kNeedMore: not all of it is here yet (*consumed, when the
// header is complete, holds the size to wait for). kMalformed: the length is below
// the header size. kTooLarge: the length exceeds max_frame. Pure; any thread.
DecodeResult DecodeFrame(const uint8_t* data, size_t len, uint32_t max_frame, FrameView* frame,
                         size_t* consumed);

// Writes the 20-byte header of a frame with that payload length.
void EncodeFrameHeader(const kvID& target, uint32_t payload_len, uint8_t out[kFrameHeaderSize]);

// The hello a client sends first, and what the daemon answers.
struct Hello {
  uint32_t version;
  uint32_t process_id;
  uint64_t thread_id;
};
std::string EncodeHello(const Hello& hello);
// False when the payload is not a well-formed hello (any version).
bool DecodeHello(const uint8_t* payload, size_t len, Hello* out);

struct HelloReply {
  kvStatus status;
  uint32_t client_id;
  uint32_t daemon_pid;
  uint32_t max_frame;  // the daemon's frame limit, which the client then keeps too
  uint32_t protocol;   // the daemon's kProtocolVersion; 1 from a daemon that names none
};
std::string EncodeHelloReply(const HelloReply& reply);
bool DecodeHelloReply(const uint8_t* payload, size_t len, HelloReply* out);

// A control message with no body: a status or stop request (KV_OK), the answer to
// a stop request.
std::string EncodeControl(ControlOp op, kvStatus status = KV_OK);

// A stop request: the header, then `u8 flags` (bit 0: stop even with locks
// held). A request without the byte is not forced.
constexpr uint8_t kStopForce = 1;
std::string EncodeStopRequest(bool force);
bool StopIsForced(const uint8_t* payload, size_t len);

// A client that holds locks, as a refused stop names it.
struct StopHolder {
  uint32_t client_id;
  uint32_t process_id;
  uint32_t locks;  // how many it holds
};
// The answer to a stop that is refused because locks are held: the header with
// LOCK_ERROR_LOCKS_HELD, then `u32 count` and per holder its three u32 fields.
std::string EncodeStopRefusal(const std::vector<StopHolder>& holders);
// False when the payload is no such refusal.
bool DecodeStopRefusal(const uint8_t* payload, size_t len, std::vector<StopHolder>* out);

// The answer to a status request.
struct DaemonStatus {
  struct Module {
    std::string name;
    std::vector<kvID> targets;
  };
  uint32_t pid = 0;
  uint64_t uptime_ms = 0;
  uint32_t clients = 0;
  std::string socket;
  std::vector<Module> modules;
  std::string version;   // the daemon's kLayerVersion
  std::string log_file;  // where its output goes; empty when it has no log of its own
  // The lock journal: "kept at PATH", "failing: WHY" or "none".
  std::string lock_journal;
};
std::string EncodeStatusReply(const DaemonStatus& status);
bool DecodeStatusReply(const uint8_t* payload, size_t len, DaemonStatus* out);

// The daemon's answer to a frame for a target nobody owns.
std::string EncodeErrorReply(kvStatus status, const kvID& target);
struct ErrorReply {
  kvStatus status;
  kvID target;
};
bool DecodeErrorReply(const uint8_t* payload, size_t len, ErrorReply* out);

}  // namespace kvipc

#endif  // IPC_WIRE_H_
