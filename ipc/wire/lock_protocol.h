#ifndef IPC_LOCK_PROTOCOL_H_
#define IPC_LOCK_PROTOCOL_H_

// Messages of the named-lock service, carried in frames to kLockServiceTarget.
//
// Request: u8 op, u8 flags, u16 zero, then the lock name (the rest of the payload;
// LIST has none). Reply: the 8-byte reply header (op, status), then for LIST the
// lock table. See docs/wire.md.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kv_id.h"
#include "kv_status.h"

namespace kvipc {

// {5D1E3B7A-94C2-4F0B-8A61-C37E0D2B9F15}
constexpr uint8_t kLockServiceTail[8] = {0x8A, 0x61, 0xC3, 0x7E, 0x0D, 0x2B, 0x9F, 0x15};
constexpr kvID kLockServiceTarget = kvID::Make(0x5D1E3B7A, 0x94C2, 0x4F0B, kLockServiceTail);

enum LockOp : uint8_t {
#define KV_LOCK_OP(name, value) name = value,
#include "lock_op_list.h"
#undef KV_LOCK_OP
};
constexpr uint8_t kLockWait = 1;
// In an acquire's flags: share the lock with other shared holders (a reader);
// without it the holder is alone (a writer). A daemon that predates the bit
// grants such an acquire alone, the safe reading.
constexpr uint8_t kLockShared = 2;
enum class LockMode : uint8_t { kExclusive, kShared };
// In a subscribe's flags: also a connect event (LockEventKind::kConnect) for each
// client that says hello from then on. Batches are shared, so while any
// subscriber asks, every subscriber gets them (LockEventStream drops them for a
// stream that did not ask).
constexpr uint8_t kSubscribeConnects = 1;
// In byte 1 of a LIST answer: more pieces of the list follow.
constexpr uint8_t kReplyMore = 1;

// Locks one client may hold and wait for at once; past it an acquire answers
// LOCK_ERROR_TOO_MANY.
constexpr size_t kMaxLocksPerClient = 65536;
// Free locks whose last owner went away holding them keep that mark for their
// next owner; past this many the oldest mark is dropped and its name kept in a
// fixed-size filter instead, so that lock's next owner still hears
// KV_LOCK_ABANDONED (and a lock never abandoned may too, at the filter's rate: see
// docs/architecture.md).
constexpr size_t kMaxAbandonedMarks = 4096;

// How long a daemon that starts after one that ended with locks held keeps them
// for their holders' reclaims.
constexpr uint32_t kDefaultLockGraceMs = 10000;

constexpr size_t kLockRequestHeaderSize = 4;
constexpr size_t kLockSecretSize = 16;
constexpr size_t kMaxLockNameLength = 255;

// A name is 1 to 255 bytes with no zero byte.
bool IsValidLockName(std::string_view name);

std::string EncodeLockRequest(LockOp op, uint8_t flags, std::string_view name);

struct LockReply {
  uint8_t op;
  uint8_t flags;  // kReplyMore in a LIST answer
  kvStatus status;
};
bool DecodeLockReply(const uint8_t* payload, size_t len, LockReply* out);
// What an acquire refused with LOCK_ERROR_DEADLOCK carries behind the reply
// header: one line naming the cycle of waits (empty when there is none). Pure;
// any thread.
std::string DecodeLockReason(const uint8_t* payload, size_t len);

// What a grant carries behind the reply header: the grant's token, which counts up
// for every grant a daemon makes (so per name too), and the generation of the
// daemon that made it, a number drawn at random when a daemon starts. A reclaimed
// lock keeps both (see docs/architecture.md).
struct LockGrant {
  uint64_t token = 0;
  uint64_t generation = 0;
};
constexpr size_t kLockGrantSize = 16;
void AppendLockGrant(const LockGrant& g, std::string* payload);
// False when the payload (header included) carries no grant.
bool DecodeLockGrant(const uint8_t* payload, size_t len, LockGrant* out);
std::string EncodeLockReclaim(std::string_view name, const LockGrant& grant);
// kLockTable with the session's key; kLockBack with its key and the count of the
// reclaims that follow it.
std::string EncodeLockTableRequest(uint64_t key);
std::string EncodeLockBack(uint64_t key, uint32_t reclaims);
constexpr size_t kLockKeySize = 8;
constexpr size_t kLockBackSize = kLockKeySize + 4;

// The answer to kLockTable behind the reply header: the session's tag, the
// table's generation, then its place (LockTablePlace).
struct LockTableInfo {
  uint64_t tag = 0;
  uint64_t generation = 0;
  std::string place;
};
void AppendLockTableInfo(const LockTableInfo& info, std::string* payload);
// False when the payload (header included) carries none.
bool DecodeLockTableInfo(const uint8_t* payload, size_t len, LockTableInfo* out);

// One entry of the LIST answer.
struct LockParty {
  uint32_t client_id;
  uint32_t process_id;
  uint64_t thread_id;
  uint64_t for_ms;      // how long held, or how long waiting
  bool shared = false;  // held, or waited for, shared with other readers
  uint64_t token = 0;   // a holder's grant (see LockGrant); 0 for a waiter
};
struct LockInfo {
  std::string name;
  bool held;
  LockParty holder;                // the first (longest) holder
  std::vector<LockParty> waiters;  // in arrival order
  bool waiters_cut;                // more held or waited than one piece of the list could hold
  uint64_t token = 0;              // the first holder's grant (see LockGrant)
  uint64_t generation = 0;
  std::vector<LockParty> more_holders;  // the other shared holders, in grant order
};
// The list as reply bodies of at most `room` bytes each, in order; at least one
// (an empty list is one body). Pure; any thread.
std::vector<std::string> EncodeLockListPieces(const std::vector<LockInfo>& locks, size_t room);
// Appends the locks of one body to *out; false when it is malformed.
bool DecodeLockList(const uint8_t* body, size_t len, std::vector<LockInfo>* out);

// The kinds of lock event: LOCK_EVENT(enumerator, wire value, name in traces,
// words of the daemon's --trace-locks line).
#define KV_LOCK_EVENTS(LOCK_EVENT)                                             \
  LOCK_EVENT(kWait, 1, "wait", "awaited by")                                   \
  LOCK_EVENT(kGrant, 2, "grant", "granted to")                                 \
  LOCK_EVENT(kGrantAbandoned, 3, "grant_abandoned", "granted as abandoned to") \
  LOCK_EVENT(kBusy, 4, "busy", "refused to")                                   \
  LOCK_EVENT(kRelease, 5, "release", "released by")                            \
  LOCK_EVENT(kAbandon, 6, "abandon", "abandoned by")                           \
  LOCK_EVENT(kCancel, 7, "cancel", "cancelled by")                             \
  LOCK_EVENT(kDrop, 8, "drop", "dropped the wait of")                          \
  LOCK_EVENT(kDeadlock, 9, "deadlock", "refused as a deadlock to")             \
  LOCK_EVENT(kConnect, 10, "connect", "connected:")

enum class LockEventKind : uint8_t {
#define KV_LOCK_EVENT_ENUM(e, v, name, words) e = v,
  KV_LOCK_EVENTS(KV_LOCK_EVENT_ENUM)
#undef KV_LOCK_EVENT_ENUM
};
// The name in traces ("grant"), and the words of a --trace-locks line; null for a
// kind this build does not know. Pure; any thread.
const char* LockEventName(LockEventKind kind);
const char* LockEventWords(LockEventKind kind);
// The kind of a trace name; false when there is none.
bool LockEventFromName(std::string_view name, LockEventKind* kind);

// One lock operation, as the daemon saw it; or, of kind kConnect, a client that
// said hello while someone subscribed (no lock: the name is empty), with its
// process's ancestors, so that a subscriber can tell whose descendant it is.
struct LockEvent {
  uint64_t t_ns;  // the daemon's monotonic clock
  LockEventKind kind;
  std::string name;
  uint32_t client_id;
  uint32_t process_id;  // from the client's hello
  uint64_t thread_id;   // from the client's hello
  uint32_t queue;       // waiters of that lock after the event
  // kConnect: the parent of process_id, its parent, ... (ProcessAncestors), as
  // the daemon read them when the client said hello. On the wire they take the
  // place of the name, four bytes each.
  std::vector<uint32_t> ancestors;
  // In a lock cluster's events (never on the wire): the machine process_id runs
  // on. Empty: the daemon's own.
  std::string host;
};
// Appends one event to a kLockEvents body (after its count).
void AppendLockEvent(const LockEvent& e, std::string* body);
// Appends the events of one body (u32 count, then the events) to *out; false when
// it is malformed. Pure; any thread.
bool DecodeLockEvents(const uint8_t* body, size_t len, std::vector<LockEvent>* out);

}  // namespace kvipc

#endif  // IPC_LOCK_PROTOCOL_H_
