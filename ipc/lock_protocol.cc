/*
 * Turns lock requests, replies and lock lists into bytes and back. Each encoder and its decoder
 * must agree on the order and width of the fields, since nothing in the bytes names them. Decoders
 * read received lengths and counts through a Reader and report failure by returning false.
 */
#include "lock_protocol.h"

#include <cstring>

#include "wire.h"

namespace kvipc {

bool IsValidLockName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxLockNameLength &&
         name.find('\0') == std::string_view::npos;
}

// The name carries no length and runs to the end of the payload, so it has to stay last. It is not
// validated here.
std::string EncodeLockRequest(LockOp op, uint8_t flags, std::string_view name) {
  Writer w;
  w.U8(op);
  w.U8(flags);
  w.U16(0);
  w.Bytes(name.data(), name.size());
  return w.data();
}

// Reads just the leading 8 bytes; what follows depends on op and is left to the caller.
bool DecodeLockReply(const uint8_t* payload, size_t len, LockReply* out) {
  Reader r(payload, len);
  out->op = r.U8();
  r.Bytes(3);
  out->status = r.U32();
  return r.ok();
}

namespace {
// Writes 4 + 4 + 8 + 8 = 24 bytes, the size DecodeLockList counts on for each waiter.
void PutParty(Writer& w, const LockParty& p) {
  w.U32(p.client_id);
  w.U32(p.process_id);
  w.U64(p.thread_id);
  w.U64(p.for_ms);
}
LockParty GetParty(Reader& r) {
  LockParty p;
  p.client_id = r.U32();
  p.process_id = r.U32();
  p.thread_id = r.U64();
  p.for_ms = r.U64();
  return p;
}
}  // namespace

std::string EncodeLockList(const std::vector<LockInfo>& locks) {
  Writer w;
  w.U32(uint32_t(locks.size()));
  for (const auto& l : locks) {
    w.U16(uint16_t(l.name.size()));
    w.Bytes(l.name.data(), l.name.size());
    w.U8(l.held ? 1 : 0);
    PutParty(w, l.holder);
    w.U32(uint32_t(l.waiters.size()));
    for (const auto& waiter : l.waiters) PutParty(w, waiter);
  }
  return w.data();
}

bool DecodeLockList(const uint8_t* body, size_t len, std::vector<LockInfo>* out) {
  Reader r(body, len);
  uint32_t n = r.U32();
  out->clear();
  // Checking r.ok() ends the loop once the body runs out, however large n claims to be.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    LockInfo l;
    uint16_t name_len = r.U16();
    const uint8_t* name = r.Bytes(name_len);
    if (name != nullptr) l.name.assign(reinterpret_cast<const char*>(name), name_len);
    l.held = r.U8() != 0;
    l.holder = GetParty(r);
    // With 100 bytes left, 4 waiters (96) pass and 5 (120) do not. In 32 bits, 178956971 * 24
    // would wrap to 8 and pass.
    uint32_t waiters = r.U32();
    // Each waiter takes 24 bytes: refuse counts the body cannot hold before
    // reserving anything.
    if (uint64_t(waiters) * 24 > r.left()) return false;
    for (uint32_t k = 0; k < waiters; ++k) l.waiters.push_back(GetParty(r));
    out->push_back(std::move(l));
  }
  // Leftover bytes also fail the decode; after false, *out may hold part of the list.
  return r.ok() && r.left() == 0;
}

}  // namespace kvipc
