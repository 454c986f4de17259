#include "lock_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lock_protocol.h"
#include "wire.h"

namespace kvipc {
namespace {

struct Waiter {
  ClientHandle client;
  uint64_t since_ns;
};

struct Lock {
  const std::string* name = nullptr;  // the table's key
  ClientHandle owner = nullptr;       // null: free
  uint64_t owner_since_ns = 0;
  uint64_t grant_seq = 0;      // grants count up: orders a gone client's locks
  std::deque<Waiter> waiters;  // only while owned: a free lock goes to its first waiter
  // Its last owner went away holding it and nobody waited: the next owner is told.
  bool abandoned = false;
  std::list<Lock*>::iterator mark;  // its place in gMarks while abandoned
};

// What one client holds and waits for, to answer "already held" and to clean up
// when it goes, each in constant time.
struct ClientLocks {
  std::unordered_set<Lock*> held;
  std::unordered_set<Lock*> waiting;
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const DaemonMethods* gMethods = nullptr;
LockModuleOptions gOptions;
// Only locks that are held, waited for or marked abandoned are in the table: a
// free entry goes at once, so the table holds only what is in use (List alone
// walks it).
std::unordered_map<std::string, Lock, NameHash, std::equal_to<>> gLocks;
std::unordered_map<ClientHandle, ClientLocks> gClients;
// Abandoned marks of free locks, oldest first; past kMaxAbandonedMarks the oldest
// is dropped with its entry.
std::list<Lock*> gMarks;
uint64_t gGrants = 0;
// Clients that asked for every event, and the events of this dispatch turn: the
// bodies of the frames to send them, each filled up to what one frame holds.
std::unordered_set<ClientHandle> gSubscribers;
struct EventFrame {
  uint32_t count = 0;
  std::string events;
};
std::vector<EventFrame> gBatch;

uint64_t NowNs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void Reply(ClientHandle client, uint8_t op, kvStatus status, uint8_t flags = 0) {
  uint8_t payload[kReplyHeaderSize] = {op, flags, 0, 0};
  PutU32(payload + 4, status);
  gMethods->SendMsg(client, &kLockServiceTarget, payload, sizeof(payload));
}

// Every lock operation is an event: with tracing on it goes to the daemon's log
// (names shown with control bytes escaped: one event, one line), and with
// subscribers it joins this turn's batch for them. Without either it costs one
// test.
void Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns) {
  if (!gOptions.trace && gSubscribers.empty()) return;
  IPCClientInfo info{};
  gMethods->GetClientInfo(client, &info);
  if (!gSubscribers.empty()) {
    std::string event;
    AppendLockEvent({now_ns, kind, *l->name, info.clientId, info.processId, info.threadId,
                     uint32_t(l->waiters.size())},
                    &event);
    const size_t room = gOptions.max_payload - kReplyHeaderSize - 4;  // header and count
    if (gBatch.empty() || gBatch.back().events.size() + event.size() > room) gBatch.emplace_back();
    gBatch.back().events += event;
    ++gBatch.back().count;
  }
  if (!gOptions.trace) return;
  std::string name;
  for (unsigned char ch : *l->name) {
    char esc[8];
    if (ch < 0x20 || ch == 0x7f || ch == '\\' || ch == '\'') {
      snprintf(esc, sizeof(esc), "\\x%02x", ch);
      name += esc;
    } else {
      name += char(ch);
    }
  }
  char line[1400];
  snprintf(line, sizeof(line), "lock '%s' %s client %u (pid %u) t=%llu", name.c_str(),
           LockEventWords(kind), info.clientId, info.processId,
           static_cast<unsigned long long>(now_ns));
  gMethods->LogMessage(line);
}

// Goes when nothing refers to it any more. l is gone afterwards.
void DropIfFree(Lock* l) {
  if (l->owner != nullptr || !l->waiters.empty() || l->abandoned) return;
  gLocks.erase(gLocks.find(*l->name));
}

void ClearMark(Lock* l) {
  if (!l->abandoned) return;
  gMarks.erase(l->mark);
  l->abandoned = false;
}

void Mark(Lock* l) {
  l->abandoned = true;
  gMarks.push_back(l);
  l->mark = std::prev(gMarks.end());
  if (gMarks.size() <= kMaxAbandonedMarks) return;
  Lock* oldest = gMarks.front();
  ClearMark(oldest);
  DropIfFree(oldest);
}

void Grant(Lock* l, ClientHandle client, kvStatus status, uint64_t now_ns) {
  l->owner = client;
  l->owner_since_ns = now_ns;
  l->grant_seq = ++gGrants;
  gClients[client].held.insert(l);
  Note(status == KV_LOCK_ABANDONED ? LockEventKind::kGrantAbandoned : LockEventKind::kGrant, l,
       client, now_ns);
  Reply(client, kLockAcquire, status);
}

// The lock's owner is gone or has given it back: the first waiter gets it. l may
// be gone afterwards.
void PassOn(Lock* l, bool abandoned, uint64_t now_ns) {
  Note(abandoned ? LockEventKind::kAbandon : LockEventKind::kRelease, l, l->owner, now_ns);
  l->owner = nullptr;
  if (l->waiters.empty()) {
    if (abandoned)
      Mark(l);
    else
      DropIfFree(l);
    return;
  }
  Waiter next = l->waiters.front();
  l->waiters.pop_front();
  gClients[next.client].waiting.erase(l);
  // Its own clock reading: the gap from the release shows what a hand-over costs.
  Grant(l, next.client, abandoned ? KV_LOCK_ABANDONED : KV_OK, NowNs());
}

void Acquire(ClientHandle client, std::string_view name, bool wait) {
  ClientLocks& mine = gClients[client];
  auto it = gLocks.find(name);
  if (it != gLocks.end() && (it->second.owner == client || mine.waiting.count(&it->second))) {
    Reply(client, kLockAcquire, LOCK_ERROR_ALREADY_HELD);
    return;
  }
  if (mine.held.size() + mine.waiting.size() >= gOptions.max_locks_per_client) {
    Reply(client, kLockAcquire, LOCK_ERROR_TOO_MANY);
    return;
  }
  if (it == gLocks.end()) {
    it = gLocks.emplace(std::string(name), Lock{}).first;
    it->second.name = &it->first;
  }
  Lock* l = &it->second;
  uint64_t now = NowNs();
  if (l->owner == nullptr) {
    kvStatus status = l->abandoned ? KV_LOCK_ABANDONED : KV_OK;
    ClearMark(l);
    Grant(l, client, status, now);
  } else if (!wait) {
    Note(LockEventKind::kBusy, l, client, now);
    Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
  } else {
    l->waiters.push_back({client, now});
    mine.waiting.insert(l);
    Note(LockEventKind::kWait, l, client, now);
  }
}

void Release(ClientHandle client, std::string_view name, bool answer) {
  auto it = gLocks.find(name);
  if (it == gLocks.end() || it->second.owner != client) {
    // Answered even when no answer was wanted: the client library refuses such a
    // release itself, so this is a stray or forged frame, and the asker must hear.
    Reply(client, kLockRelease, LOCK_ERROR_NOT_OWNER);
    return;
  }
  Lock* l = &it->second;
  gClients[client].held.erase(l);
  // The next owner's grant goes out first: its wake-up is what a handoff waits on.
  PassOn(l, false, NowNs());
  if (answer) Reply(client, kLockRelease, KV_OK);
}

void Cancel(ClientHandle client, std::string_view name) {
  auto it = gLocks.find(name);
  Lock* l = it == gLocks.end() ? nullptr : &it->second;
  ClientLocks& mine = gClients[client];
  if (l == nullptr || mine.waiting.erase(l) == 0) {
    Reply(client, kLockCancel, LOCK_ERROR_NOT_WAITING);
    return;
  }
  std::erase_if(l->waiters, [&](const Waiter& w) { return w.client == client; });
  Note(LockEventKind::kCancel, l, client, NowNs());
  Reply(client, kLockCancel, KV_OK);
}

LockParty Party(ClientHandle client, uint64_t since_ns, uint64_t now_ns) {
  IPCClientInfo info{};
  gMethods->GetClientInfo(client, &info);
  return {info.clientId, info.processId, info.threadId, (now_ns - since_ns) / 1000000};
}

// The table in pieces that each fit a frame; every piece but the last carries
// kReplyMore. A lock whose waiters cannot all fit one piece lists those that do and
// says it was cut.
void List(ClientHandle client) {
  uint64_t now = NowNs();
  std::vector<LockInfo> locks;
  for (const auto& [name, l] : gLocks) {
    if (l.owner == nullptr) continue;
    LockInfo info{name, true, Party(l.owner, l.owner_since_ns, now), {}, false};
    for (const Waiter& w : l.waiters) info.waiters.push_back(Party(w.client, w.since_ns, now));
    locks.push_back(std::move(info));
  }
  std::sort(locks.begin(), locks.end(),
            [](const LockInfo& a, const LockInfo& b) { return a.name < b.name; });
  const size_t room = gOptions.max_payload - kReplyHeaderSize;
  std::vector<std::string> pieces = EncodeLockListPieces(locks, room);
  for (size_t i = 0; i < pieces.size(); ++i) {
    Writer w;
    w.Header(kLockList, KV_OK);
    std::string msg = w.data();
    if (i + 1 < pieces.size()) msg[1] = char(kReplyMore);
    msg += pieces[i];
    gMethods->SendMsg(client, &kLockServiceTarget, msg.data(), uint32_t(msg.size()));
  }
}

void Init() {}

void Shutdown() {
  gLocks.clear();
  gClients.clear();
  gMarks.clear();
  gSubscribers.clear();
  gBatch.clear();
}

bool IsRequest(uint8_t op) {
  switch (op) {
    case kLockAcquire:
    case kLockRelease:
    case kLockCancel:
    case kLockList:
    case kLockPing:
    case kLockSubscribe:
      return true;
    default:
      return false;
  }
}

void HandleMsg(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint8_t op = len > 0 ? p[0] : 0;
  if (len < kLockRequestHeaderSize || !IsRequest(op)) {
    // Not a request of this service at all (text sent to it, say): say so, and
    // keep serving the client.
    Reply(client, op, LOCK_ERROR_BAD_REQUEST);
    return;
  }
  if (op == kLockList) {
    List(client);
    return;
  }
  if (op == kLockPing) {
    Reply(client, kLockPing, KV_OK);
    return;
  }
  if (op == kLockSubscribe) {
    gSubscribers.insert(client);
    Reply(client, kLockSubscribe, KV_OK);
    return;
  }
  std::string_view name(reinterpret_cast<const char*>(p + kLockRequestHeaderSize),
                        len - kLockRequestHeaderSize);
  if (!IsValidLockName(name)) {
    Reply(client, op, LOCK_ERROR_BAD_NAME);
    return;
  }
  if (op == kLockAcquire)
    Acquire(client, name, (p[1] & kLockWait) != 0);
  else if (op == kLockRelease)
    Release(client, name, (p[1] & kLockNoAnswer) == 0);
  else
    Cancel(client, name);
}

void ClientUp(ClientHandle client) {
  gClients[client];
}

void ClientDown(ClientHandle client) {
  auto it = gClients.find(client);
  if (it == gClients.end()) return;
  ClientLocks gone = std::move(it->second);
  gClients.erase(it);
  uint64_t now = NowNs();
  gSubscribers.erase(client);
  for (Lock* l : gone.waiting) {
    std::erase_if(l->waiters, [&](const Waiter& w) { return w.client == client; });
    Note(LockEventKind::kDrop, l, client, now);
  }
  // In the order they were granted, so that the oldest marks are the first dropped.
  std::vector<Lock*> held(gone.held.begin(), gone.held.end());
  std::sort(held.begin(), held.end(),
            [](const Lock* a, const Lock* b) { return a->grant_seq < b->grant_seq; });
  for (Lock* l : held) PassOn(l, true, now);
}

constexpr ModuleMethods kMethods = {kIPCMethodsVersion, Init,     Shutdown,
                                    HandleMsg,          ClientUp, ClientDown};
constexpr ModuleEntry kEntries[1] = {{kLockServiceTarget, &kMethods}};

}  // namespace

void LockModule_Configure(const LockModuleOptions& options) {
  gOptions = options;
}

void LockModule_TakeEvents(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  bodies->clear();
  to->assign(gSubscribers.begin(), gSubscribers.end());
  for (const EventFrame& f : gBatch) {
    Writer w;
    w.Header(kLockEvents, KV_OK);
    w.U32(f.count);
    w.Bytes(f.events.data(), f.events.size());
    bodies->push_back(w.data());
  }
  gBatch.clear();
}

std::vector<std::pair<ClientHandle, uint32_t>> LockModule_Holders() {
  std::vector<std::pair<ClientHandle, uint32_t>> holders;
  for (const auto& [client, mine] : gClients)
    if (!mine.held.empty()) holders.emplace_back(client, uint32_t(mine.held.size()));
  return holders;
}

uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries) {
  gMethods = daemonMethods;
  *entries = kEntries;
  return 1;
}

}  // namespace kvipc
