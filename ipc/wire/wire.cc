/*
 * Builds and parses the frames and the daemon's control messages. DecodeFrame finds a frame in
 * received bytes, and the decoder for its op then reads the payload through a Reader. Writer and
 * Reader mirror each other field by field, and a Reader that has once run short stays failed, so
 * decoders can check at the end. Before a count from the wire drives raw copies or fills a list of
 * fixed-size entries, it is compared with the bytes left.
 */
#include "wire.h"

#include <cstring>

namespace kvipc {

void Writer::U16(uint16_t v) {
  uint8_t b[2];
  PutU16(b, v);
  Bytes(b, 2);
}
void Writer::U32(uint32_t v) {
  uint8_t b[4];
  PutU32(b, v);
  Bytes(b, 4);
}
void Writer::U64(uint64_t v) {
  uint8_t b[8];
  PutU64(b, v);
  Bytes(b, 8);
}
void Writer::Header(uint8_t op, kvStatus status) {
  U8(op);
  U8(0);
  U16(0);
  U32(status);
}

std::string Reader::Text() {
  // A length beyond the end fails the reader and gives an empty string, so only ok() tells that
  // from a text that is really empty.
  uint16_t len = U16();
  const uint8_t* p = Bytes(len);
  return p ? std::string(reinterpret_cast<const char*>(p), len) : std::string();
}

// The other reads all go through here. A failure also drops what is left, so a later, shorter read
// cannot succeed on misaligned bytes. The pointer returned points into the caller's buffer and
// lives no longer than that.
const uint8_t* Reader::Bytes(size_t len) {
  if (!ok_ || len > left_) {
    ok_ = false;
    left_ = 0;
    return nullptr;
  }
  const uint8_t* p = p_;
  p_ += len;
  left_ -= len;
  return p;
}
uint8_t Reader::U8() {
  const uint8_t* p = Bytes(1);
  return p ? *p : 0;
}
uint16_t Reader::U16() {
  const uint8_t* p = Bytes(2);
  return p ? GetU16(p) : 0;
}
uint32_t Reader::U32() {
  const uint8_t* p = Bytes(4);
  return p ? GetU32(p) : 0;
}
uint64_t Reader::U64() {
  const uint8_t* p = Bytes(8);
  return p ? GetU64(p) : 0;
}

DecodeResult DecodeFrame(const uint8_t* data, size_t len, uint32_t max_frame, FrameView* frame,
                         size_t* consumed) {
  *consumed = 0;
  if (len < 4) return DecodeResult::kNeedMore;
  uint32_t total = GetU32(data);
  // Without this bound the payload length below would wrap. Both length checks come before the
  // wait for more bytes, so a bad length is reported as soon as its 4 bytes are here.
  if (total < kFrameHeaderSize) return DecodeResult::kMalformed;
  if (total > max_frame) return DecodeResult::kTooLarge;
  *consumed = total;
  if (len < total) return DecodeResult::kNeedMore;
  memcpy(frame->target.bytes, data + 4, 16);
  frame->payload = data + kFrameHeaderSize;
  // A hello payload has 24 bytes, so its frame says 44, and 44 - 20 gives 24 back.
  frame->payload_len = total - kFrameHeaderSize;
  return DecodeResult::kFrame;
}

void EncodeFrameHeader(const kvID& target, uint32_t payload_len, uint8_t out[kFrameHeaderSize]) {
  // The length counts the header itself, so payload_len must leave room for 20 more in a u32.
  PutU32(out, kFrameHeaderSize + payload_len);
  memcpy(out + 4, target.bytes, 16);
}

std::string EncodeHello(const Hello& hello) {
  Writer w;
  w.Header(kOpHello, KV_OK);
  w.U32(hello.version);
  w.U32(hello.process_id);
  w.U64(hello.thread_id);
  return w.data();
}

bool DecodeHello(const uint8_t* payload, size_t len, Hello* out) {
  Reader r(payload, len);
  if (r.U8() != kOpHello) return false;
  // Skips the zero bytes and the status, which a request does not use. The version is only read
  // here; judging it is left to the caller.
  r.Bytes(7);
  out->version = r.U32();
  out->process_id = r.U32();
  out->thread_id = r.U64();
  return r.ok() && r.left() == 0;
}

std::string EncodeHelloReply(const HelloReply& reply) {
  Writer w;
  w.Header(kOpHello, reply.status);
  w.U32(reply.client_id);
  w.U32(reply.daemon_pid);
  w.U32(reply.max_frame);
  w.U32(reply.protocol);
  return w.data();
}

bool DecodeHelloReply(const uint8_t* payload, size_t len, HelloReply* out) {
  Reader r(payload, len);
  if (r.U8() != kOpHello) return false;
  r.Bytes(3);
  out->status = r.U32();
  out->client_id = r.U32();
  out->daemon_pid = r.U32();
  // A refusal may come from a daemon of another version, which may say no more,
  // and a daemon of version 1 names no version.
  out->max_frame = r.left() >= 4 ? r.U32() : kDefaultMaxFrame;
  // A reply of 16 bytes ends after daemon_pid and gets both defaults; one of 20 bytes names its
  // frame limit but counts as version 1. Extra bytes at the end are accepted.
  out->protocol = r.left() >= 4 ? r.U32() : 1;
  return r.ok();
}

std::string EncodeControl(ControlOp op, kvStatus status) {
  Writer w;
  w.Header(op, status);
  return w.data();
}

std::string EncodeStopRequest(bool force) {
  Writer w;
  w.Header(kOpStop, KV_OK);
  w.U8(force ? kStopForce : 0);
  return w.data();
}

bool StopIsForced(const uint8_t* payload, size_t len) {
  // A plain 8-byte stop request has no flags byte and so is not forced. Only bit 0 is looked at.
  return len > kReplyHeaderSize && (payload[kReplyHeaderSize] & kStopForce) != 0;
}

std::string EncodeStopRefusal(const std::vector<StopHolder>& holders) {
  Writer w;
  w.Header(kOpStop, LOCK_ERROR_LOCKS_HELD);
  w.U32(uint32_t(holders.size()));
  for (const StopHolder& h : holders) {
    w.U32(h.client_id);
    w.U32(h.process_id);
    w.U32(h.locks);
  }
  return w.data();
}

bool DecodeStopRefusal(const uint8_t* payload, size_t len, std::vector<StopHolder>* out) {
  Reader r(payload, len);
  if (r.U8() != kOpStop) return false;
  r.Bytes(3);
  // An answer that accepts the stop has the same op, so the status is what tells a refusal from
  // it.
  if (kvStatus(r.U32()) != LOCK_ERROR_LOCKS_HELD) return false;
  uint32_t n = r.U32();
  // Each holder takes 12 bytes. Dividing what is left, rather than multiplying n, cannot overflow.
  if (!r.ok() || n > r.left() / 12) return false;
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    StopHolder h;
    h.client_id = r.U32();
    h.process_id = r.U32();
    h.locks = r.U32();
    out->push_back(h);
  }
  return r.ok() && r.left() == 0;
}

std::string EncodeStatusReply(const DaemonStatus& status) {
  Writer w;
  w.Header(kOpStatus, KV_OK);
  w.U32(status.pid);
  w.U64(status.uptime_ms);
  w.U32(status.clients);
  w.Text(status.socket);
  w.U32(uint32_t(status.modules.size()));
  for (const auto& m : status.modules) {
    w.Text(m.name);
    w.U32(uint32_t(m.targets.size()));
    for (const kvID& t : m.targets) w.Bytes(t.bytes, 16);
  }
  for (const std::string* text : {&status.version, &status.log_file, &status.lock_journal})
    w.Text(*text);
  return w.data();
}

bool DecodeStatusReply(const uint8_t* payload, size_t len, DaemonStatus* out) {
  Reader r(payload, len);
  if (r.U8() != kOpStatus) return false;
  r.Bytes(7);
  out->pid = r.U32();
  out->uptime_ms = r.U64();
  out->clients = r.U32();
  out->socket = r.Text();
  uint32_t modules = r.U32();
  out->modules.clear();
  for (uint32_t i = 0; i < modules && r.ok(); ++i) {
    DaemonStatus::Module m;
    m.name = r.Text();
    uint32_t targets = r.U32();
    // This also makes the copies below sound: with 16 bytes there for each target, Bytes cannot
    // return null.
    if (uint64_t(targets) * 16 > r.left()) return false;
    for (uint32_t k = 0; k < targets; ++k) {
      kvID id;
      memcpy(id.bytes, r.Bytes(16), 16);
      m.targets.push_back(id);
    }
    out->modules.push_back(std::move(m));
  }
  out->version = r.Text();
  out->log_file = r.Text();
  out->lock_journal = r.Text();
  // All three closing texts must be present, though each may be empty.
  return r.ok() && r.left() == 0;
}

std::string EncodeErrorReply(kvStatus status, const kvID& target) {
  Writer w;
  w.Header(kOpError, status);
  w.Bytes(target.bytes, 16);
  return w.data();
}

bool DecodeErrorReply(const uint8_t* payload, size_t len, ErrorReply* out) {
  Reader r(payload, len);
  if (r.U8() != kOpError) return false;
  r.Bytes(3);
  out->status = r.U32();
  const uint8_t* t = r.Bytes(16);
  // The status is already stored by now, so on false the output may be half filled.
  if (t == nullptr) return false;
  memcpy(out->target.bytes, t, 16);
  return r.ok();
}

}  // namespace kvipc
