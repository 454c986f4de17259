/*
 * Turns the lock service's requests, replies, lock lists and events into wire bytes and back. The
 * request encoders return a whole payload; the Append functions add to a body the caller has
 * begun. The grant, table and reason decoders take the whole payload and skip the reply header,
 * while the list and event decoders start at the count. Fields are read through a Reader whose
 * failure sticks, so they are read first and checked after. Nothing on the wire names a field, so
 * each encoder and its decoder must keep the same order.
 */
#include "lock_protocol.h"

#include <algorithm>
#include <cstring>

#include "wire.h"

namespace kvipc {

bool IsValidLockName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxLockNameLength &&
         name.find('\0') == std::string_view::npos;
}

std::string EncodeLockRequest(LockOp op, uint8_t flags, std::string_view name) {
  Writer w;
  w.U8(op);
  w.U8(flags);
  w.U16(0);
  // The name has no length of its own: it runs to the end of the payload, so nothing may follow
  // it.
  w.Bytes(name.data(), name.size());
  return w.data();
}

std::string EncodeLockReclaim(std::string_view name, const LockGrant& grant) {
  Writer w;
  w.U8(kLockReclaim);
  w.U8(0);
  w.U16(0);
  w.U64(grant.token);
  w.U64(grant.generation);
  // The name goes last, behind 4 header bytes and the 16 of the grant, because only the payload's
  // end marks its end.
  w.Bytes(name.data(), name.size());
  return w.data();
}

std::string EncodeLockTableRequest(uint64_t key) {
  Writer w;
  w.U8(kLockTable);
  w.U8(0);
  w.U16(0);
  w.U64(key);
  return w.data();
}

std::string EncodeLockBack(uint64_t key, uint32_t reclaims) {
  Writer w;
  w.U8(kLockBack);
  w.U8(0);
  w.U16(0);
  w.U64(key);
  w.U32(reclaims);
  return w.data();
}

std::string DecodeLockReason(const uint8_t* payload, size_t len) {
  if (len <= kReplyHeaderSize) return {};
  return std::string(reinterpret_cast<const char*>(payload) + kReplyHeaderSize,
                     len - kReplyHeaderSize);
}

// Bytes behind the header are allowed, since a list, grant or reason may follow. On a short
// payload the missing fields are zero and the result is false.
bool DecodeLockReply(const uint8_t* payload, size_t len, LockReply* out) {
  Reader r(payload, len);
  out->op = r.U8();
  out->flags = r.U8();
  r.Bytes(2);
  out->status = r.U32();
  return r.ok();
}

void AppendLockGrant(const LockGrant& g, std::string* payload) {
  Writer w;
  w.U64(g.token);
  w.U64(g.generation);
  *payload += w.data();
}

bool DecodeLockGrant(const uint8_t* payload, size_t len, LockGrant* out) {
  // The length must match exactly, 8 + 16 = 24 bytes, so a bare reply header or a longer answer is
  // not taken for a grant.
  if (len != kReplyHeaderSize + kLockGrantSize) return false;
  Reader r(payload + kReplyHeaderSize, kLockGrantSize);
  out->token = r.U64();
  out->generation = r.U64();
  return r.ok();
}

void AppendLockTableInfo(const LockTableInfo& info, std::string* payload) {
  Writer w;
  w.U64(info.tag);
  w.U64(info.generation);
  w.Bytes(info.place.data(), info.place.size());
  *payload += w.data();
}

bool DecodeLockTableInfo(const uint8_t* payload, size_t len, LockTableInfo* out) {
  // The place is whatever follows the two u64 fields, and it must have at least one byte: 24 bytes
  // are refused, 25 give a place of one.
  if (len <= kReplyHeaderSize + 16) return false;
  Reader r(payload + kReplyHeaderSize, 16);
  out->tag = r.U64();
  out->generation = r.U64();
  out->place.assign(reinterpret_cast<const char*>(payload) + kReplyHeaderSize + 16,
                    len - kReplyHeaderSize - 16);
  return r.ok();
}

namespace {
constexpr uint8_t kHeldBit = 1;
constexpr uint8_t kCutBit = 2;

void PutParty(Writer& w, const LockParty& p) {
  w.U32(p.client_id);
  w.U32(p.process_id);
  w.U64(p.thread_id);
  w.U64(p.for_ms);
  w.U8(p.shared ? 1 : 0);
  w.U64(p.token);
}
LockParty GetParty(Reader& r) {
  LockParty p;
  p.client_id = r.U32();
  p.process_id = r.U32();
  p.thread_id = r.U64();
  p.for_ms = r.U64();
  p.shared = r.U8() != 0;
  p.token = r.U64();
  return p;
}

// What PutParty writes: 4 + 4 + 8 + 8 + 1 + 8. The size sums and the decoder's count checks rest
// on it, so a new field in a party must change it too.
constexpr size_t kPartySize = 33;

// One lock's entry with at most max_more of its other holders and max_waiters of
// its waiters.
void PutLock(Writer& w, const LockInfo& l, size_t max_more, size_t max_waiters) {
  size_t more = std::min(l.more_holders.size(), max_more);
  size_t listed = std::min(l.waiters.size(), max_waiters);
  // The one bit covers both lists, and a cut already marked in the input stays marked.
  bool cut = l.waiters_cut || listed < l.waiters.size() || more < l.more_holders.size();
  w.Text(l.name);
  w.U8(uint8_t((l.held ? kHeldBit : 0) | (cut ? kCutBit : 0)));
  PutParty(w, l.holder);
  w.U64(l.token);
  w.U64(l.generation);
  w.U32(uint32_t(listed));
  for (size_t k = 0; k < listed; ++k) PutParty(w, l.waiters[k]);
  w.U32(uint32_t(more));
  for (size_t k = 0; k < more; ++k) PutParty(w, l.more_holders[k]);
}

// Without its other holders and waiters.
constexpr size_t kFixedLockSize = 2 + 1 + kPartySize + kLockGrantSize + 4 + 4;

// The exact size PutLock writes when nothing is cut. The packing below trusts it to stay within
// the room.
size_t LockSize(const LockInfo& l) {
  return kFixedLockSize + l.name.size() + kPartySize * (l.waiters.size() + l.more_holders.size());
}

}  // namespace

// Packs greedily: each piece takes as many whole entries as fit, and a lock is never split over
// two pieces. The do loop runs once even for no locks, which gives one body with count 0.
std::vector<std::string> EncodeLockListPieces(const std::vector<LockInfo>& locks, size_t room) {
  std::vector<std::string> pieces;
  size_t i = 0;
  do {
    // How many whole entries fit behind the count.
    size_t used = 4, n = 0;
    while (i + n < locks.size() && used + LockSize(locks[i + n]) <= room)
      used += LockSize(locks[i + n++]);
    Writer w;
    if (n == 0 && i < locks.size()) {
      // One lock alone is too big: as many of its holders, then of its waiters,
      // as fit.
      const LockInfo& l = locks[i];
      size_t fixed = 4 + kFixedLockSize + l.name.size();
      // Testing first keeps the unsigned subtraction from wrapping. With room 300 and a 10-byte
      // name, fixed is 4 + 60 + 10 = 74, and 226 / 33 leaves 6 parties; 4 other holders then leave
      // place for 2 waiters.
      size_t parties = room > fixed ? (room - fixed) / kPartySize : 0;
      size_t more = std::min(parties, l.more_holders.size());
      w.U32(1);
      PutLock(w, l, more, parties - more);
      // Counting the cut lock as done moves the loop on; with n still 0 it would not end.
      n = 1;
    } else {
      w.U32(uint32_t(n));
      for (size_t k = 0; k < n; ++k)
        PutLock(w, locks[i + k], locks[i + k].more_holders.size(), locks[i + k].waiters.size());
    }
    pieces.push_back(w.data());
    i += n;
  } while (i < locks.size());
  return pieces;
}

// Entries go into the output as they are read, so after a false result it may hold some of them,
// and the caller should not use it.
bool DecodeLockList(const uint8_t* body, size_t len, std::vector<LockInfo>* out) {
  Reader r(body, len);
  uint32_t n = r.U32();
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    LockInfo l;
    l.name = r.Text();
    uint8_t bits = r.U8();
    l.held = (bits & kHeldBit) != 0;
    l.waiters_cut = (bits & kCutBit) != 0;
    l.holder = GetParty(r);
    l.token = r.U64();
    l.generation = r.U64();
    uint32_t waiters = r.U32();
    // Each party takes 33 bytes: refuse counts the body cannot hold before
    // reserving anything.
    if (uint64_t(waiters) * kPartySize > r.left()) return false;
    for (uint32_t k = 0; k < waiters; ++k) l.waiters.push_back(GetParty(r));
    uint32_t more = r.U32();
    if (uint64_t(more) * kPartySize > r.left()) return false;
    for (uint32_t k = 0; k < more; ++k) l.more_holders.push_back(GetParty(r));
    out->push_back(std::move(l));
  }
  return r.ok() && r.left() == 0;
}

namespace {

struct EventText {
  LockEventKind kind;
  const char* name;
  const char* words;
};
constexpr EventText kEventTexts[] = {
#define KV_LOCK_EVENT_ROW(e, v, name, words) {LockEventKind::e, name, words},
    KV_LOCK_EVENTS(KV_LOCK_EVENT_ROW)
#undef KV_LOCK_EVENT_ROW
};

// Null for a number with no row, which can happen because DecodeLockEvents casts the wire byte
// without checking it.
const EventText* TextOf(LockEventKind kind) {
  for (const EventText& t : kEventTexts)
    if (t.kind == kind) return &t;
  return nullptr;
}

}  // namespace

const char* LockEventName(LockEventKind kind) {
  const EventText* t = TextOf(kind);
  return t != nullptr ? t->name : nullptr;
}

const char* LockEventWords(LockEventKind kind) {
  const EventText* t = TextOf(kind);
  return t != nullptr ? t->words : nullptr;
}

bool LockEventFromName(std::string_view text, LockEventKind* kind) {
  for (const EventText& t : kEventTexts) {
    if (text == t.name) {
      *kind = t.kind;
      return true;
    }
  }
  return false;
}

void AppendLockEvent(const LockEvent& e, std::string* body) {
  Writer w;
  w.U64(e.t_ns);
  w.U8(uint8_t(e.kind));
  w.U32(e.client_id);
  w.U32(e.process_id);
  w.U64(e.thread_id);
  w.U32(e.queue);
  if (e.kind == LockEventKind::kConnect) {
    // The u16 in front counts bytes, not ancestors, just as it does for a name: three ancestors
    // give 12. It can state at most 16383 of them.
    w.U16(uint16_t(4 * e.ancestors.size()));
    for (uint32_t pid : e.ancestors) w.U32(pid);
  } else {
    w.Text(e.name);
  }
  *body += w.data();
}

bool DecodeLockEvents(const uint8_t* body, size_t len, std::vector<LockEvent>* out) {
  Reader r(body, len);
  uint32_t n = r.U32();
  // A count larger than the body does no harm to the loop: the first short read ends it.
  for (uint32_t i = 0; i < n && r.ok(); ++i) {
    LockEvent e;
    e.t_ns = r.U64();
    e.kind = LockEventKind(r.U8());
    e.client_id = r.U32();
    e.process_id = r.U32();
    e.thread_id = r.U64();
    e.queue = r.U32();
    uint16_t name_len = r.U16();
    if (e.kind == LockEventKind::kConnect) {
      // Four bytes make one process id, so a length such as 10 cannot be a list of ancestors.
      if (name_len % 4 != 0) return false;
      for (uint16_t k = 0; k < name_len / 4; ++k) e.ancestors.push_back(r.U32());
      if (!r.ok()) return false;
      out->push_back(std::move(e));
      continue;
    }
    const uint8_t* name = r.Bytes(name_len);
    if (name == nullptr) return false;
    e.name.assign(reinterpret_cast<const char*>(name), name_len);
    out->push_back(std::move(e));
  }
  // Bytes left over mean that the count and the body disagree, so the whole body is refused.
  return r.ok() && r.left() == 0;
}

}  // namespace kvipc
