#include "lock_module.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lock_protocol.h"
#include "wire.h"

namespace kvipc {
namespace {

struct Waiter {
  ClientHandle client;
  uint64_t since_ms;
};

struct Lock {
  const std::string* name = nullptr;  // the table's key
  ClientHandle owner = nullptr;       // null: free
  uint64_t owner_since_ms = 0;
  bool abandoned = false;  // its last owner went away holding it; told to the next
  std::deque<Waiter> waiters;
};

// What one client holds and waits for, to clean up when it goes.
struct ClientLocks {
  std::vector<Lock*> held;
  std::vector<Lock*> waiting;
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Free locks stay in the table, so a name used again and again costs no
// allocation; past this many entries the free ones are swept out.
constexpr size_t kSweepThreshold = 4096;

const DaemonMethods* gDaemon = nullptr;
bool gTrace = false;
std::unordered_map<std::string, Lock, NameHash, std::equal_to<>> gLocks;
std::unordered_map<ClientHandle, ClientLocks> gClients;

uint64_t NowMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Erase(std::vector<Lock*>& v, Lock* l) {
  auto it = std::find(v.begin(), v.end(), l);
  if (it != v.end()) {
    *it = v.back();
    v.pop_back();
  }
}

bool IsFree(const Lock& l) { return l.owner == nullptr && l.waiters.empty() && !l.abandoned; }

void Reply(ClientHandle client, LockOp op, kvStatus status) {
  uint8_t payload[kReplyHeaderSize] = {op, 0, 0, 0};
  PutU32(payload + 4, status);
  gDaemon->SendMsg(client, &kLockServiceTarget, payload, sizeof(payload));
}

// With tracing on, every change of a lock's owner goes to the daemon's log, so
// that what the service granted can be checked from outside.
void Trace(const Lock* l, const char* what, ClientHandle client) {
  if (!gTrace) return;
  IPCClientInfo info{};
  gDaemon->GetClientInfo(client, &info);
  char line[400];
  snprintf(line, sizeof(line), "lock '%s' %s client %u (pid %u)", l->name->c_str(), what,
           info.clientId, info.processId);
  gDaemon->LogMessage(line);
}

void Grant(Lock* l, ClientHandle client, kvStatus status) {
  Trace(l, "granted to", client);
  l->owner = client;
  l->owner_since_ms = NowMs();
  gClients[client].held.push_back(l);
  Reply(client, kLockAcquire, status);
}

// The lock's owner is gone or has given it back: the first waiter gets it.
void PassOn(Lock* l, bool abandoned) {
  Trace(l, abandoned ? "abandoned by" : "released by", l->owner);
  l->owner = nullptr;
  if (l->waiters.empty()) {
    l->abandoned = abandoned;
    return;
  }
  Waiter next = l->waiters.front();
  l->waiters.pop_front();
  Erase(gClients[next.client].waiting, l);
  Grant(l, next.client, abandoned ? KV_LOCK_ABANDONED : KV_OK);
}

void SweepFreeLocks() {
  if (gLocks.size() <= kSweepThreshold) return;
  std::erase_if(gLocks, [](const auto& kv) { return IsFree(kv.second); });
}

bool IsWaiting(const Lock& l, ClientHandle client) {
  return std::any_of(l.waiters.begin(), l.waiters.end(),
                     [&](const Waiter& w) { return w.client == client; });
}

void Acquire(ClientHandle client, std::string_view name, bool wait) {
  auto it = gLocks.find(name);
  if (it == gLocks.end()) {
    it = gLocks.emplace(std::string(name), Lock{}).first;
    it->second.name = &it->first;
  }
  Lock* l = &it->second;
  if (l->owner == client || IsWaiting(*l, client)) {
    Reply(client, kLockAcquire, LOCK_ERROR_ALREADY_HELD);
  } else if (l->owner == nullptr) {
    kvStatus status = l->abandoned ? KV_LOCK_ABANDONED : KV_OK;
    l->abandoned = false;
    Grant(l, client, status);
  } else if (!wait) {
    Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
  } else {
    l->waiters.push_back({client, NowMs()});
    gClients[client].waiting.push_back(l);
  }
}

void Release(ClientHandle client, std::string_view name) {
  auto it = gLocks.find(name);
  if (it == gLocks.end() || it->second.owner != client) {
    Reply(client, kLockRelease, LOCK_ERROR_NOT_OWNER);
    return;
  }
  Lock* l = &it->second;
  Erase(gClients[client].held, l);
  // The next owner's grant goes out first: its wake-up is what a handoff waits on.
  PassOn(l, false);
  Reply(client, kLockRelease, KV_OK);
  SweepFreeLocks();
}

void Cancel(ClientHandle client, std::string_view name) {
  auto it = gLocks.find(name);
  Lock* l = it == gLocks.end() ? nullptr : &it->second;
  if (l == nullptr || !IsWaiting(*l, client)) {
    Reply(client, kLockCancel, LOCK_ERROR_NOT_WAITING);
    return;
  }
  std::erase_if(l->waiters, [&](const Waiter& w) { return w.client == client; });
  Erase(gClients[client].waiting, l);
  Reply(client, kLockCancel, KV_OK);
}

LockParty Party(ClientHandle client, uint64_t since_ms, uint64_t now) {
  IPCClientInfo info{};
  gDaemon->GetClientInfo(client, &info);
  return {info.clientId, info.processId, info.threadId, now - since_ms};
}

void List(ClientHandle client) {
  uint64_t now = NowMs();
  std::vector<LockInfo> locks;
  for (const auto& [name, l] : gLocks) {
    if (l.owner == nullptr && l.waiters.empty()) continue;
    LockInfo info{name, l.owner != nullptr, {}, {}};
    if (info.held) info.holder = Party(l.owner, l.owner_since_ms, now);
    for (const Waiter& w : l.waiters) info.waiters.push_back(Party(w.client, w.since_ms, now));
    locks.push_back(std::move(info));
  }
  std::sort(locks.begin(), locks.end(),
            [](const LockInfo& a, const LockInfo& b) { return a.name < b.name; });
  Writer w;
  w.Header(kLockList, KV_OK);
  std::string body = EncodeLockList(locks);
  w.Bytes(body.data(), body.size());
  gDaemon->SendMsg(client, &kLockServiceTarget, w.data().data(), uint32_t(w.data().size()));
}

void Init() {}

void Shutdown() {
  gLocks.clear();
  gClients.clear();
}

void HandleMsg(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (len < kLockRequestHeaderSize) {
    gDaemon->LogMessage("lock service: request shorter than its header");
    gDaemon->DisconnectClient(client);
    return;
  }
  LockOp op = static_cast<LockOp>(p[0]);
  std::string_view name(reinterpret_cast<const char*>(p + kLockRequestHeaderSize),
                        len - kLockRequestHeaderSize);
  if (op == kLockList) {
    List(client);
    return;
  }
  if (op != kLockAcquire && op != kLockRelease && op != kLockCancel) {
    gDaemon->LogMessage("lock service: unknown request");
    gDaemon->DisconnectClient(client);
    return;
  }
  if (!IsValidLockName(name)) {
    Reply(client, op, LOCK_ERROR_BAD_NAME);
    return;
  }
  if (op == kLockAcquire)
    Acquire(client, name, (p[1] & kLockWait) != 0);
  else if (op == kLockRelease)
    Release(client, name);
  else
    Cancel(client, name);
}

void ClientUp(ClientHandle client) { gClients[client]; }

void ClientDown(ClientHandle client) {
  auto it = gClients.find(client);
  if (it == gClients.end()) return;
  ClientLocks gone = std::move(it->second);
  gClients.erase(it);
  for (Lock* l : gone.waiting)
    std::erase_if(l->waiters, [&](const Waiter& w) { return w.client == client; });
  for (Lock* l : gone.held) PassOn(l, true);
  SweepFreeLocks();
}

constexpr ModuleMethods kMethods = {kIPCMethodsVersion, Init,     Shutdown,
                                    HandleMsg,          ClientUp, ClientDown};
constexpr ModuleEntry kEntries[1] = {{kLockServiceTarget, &kMethods}};

}  // namespace

void LockModule_SetTrace(bool on) { gTrace = on; }

uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries) {
  gDaemon = daemonMethods;
  *entries = kEntries;
  return 1;
}

}  // namespace kvipc
