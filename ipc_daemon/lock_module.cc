/*
 * Turns messages from client connections into calls on the one lock service, and passes the
 * daemon's own calls on to it. HandleMsg checks the length and op, has the shared rings drained,
 * then deals with the ops that carry no lock name or are never answered; what is left has its name
 * checked and goes to the matching service call. The daemon gets the handlers through
 * LockModule_GetModules, which attaches its methods to the service first.
 */
#include "lock_module.h"

#include "lock_service.h"
#include "wire.h"

namespace kvipc {
namespace {

// The daemon's one lock service.
LockService gService;

void Init() {
  gService.Init();
}

void Shutdown() {
  gService.Shutdown();
}

// The gate for HandleMsg: an op missing here is answered as a bad request before anything else
// looks at it.
bool IsRequest(uint8_t op) {
  switch (op) {
    case kLockAcquire:
    case kLockRelease:
    case kLockCancel:
    case kLockList:
    case kLockPing:
    case kLockSubscribe:
    case kLockReclaim:
    case kLockTable:
    case kLockSlot:
    case kLockRing:
    case kLockReleased:
    case kLockVouch:
    case kLockActFor:
    case kLockBack:
      return true;
    default:
      return false;
  }
}

void HandleMsg(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  const auto* p = static_cast<const uint8_t*>(data);
  // An empty message counts as op 0, so that the refusal below has an op to answer with and p[0]
  // is not read.
  uint8_t op = len > 0 ? p[0] : 0;
  if (len < kLockRequestHeaderSize || !IsRequest(op)) {
    // Not a request of this service at all (text sent to it, say): say so, and
    // keep serving the client.
    gService.Reply(client, op, LOCK_ERROR_BAD_REQUEST);
    return;
  }
  // Done ahead of the dispatch on op, so that lists and pings too are handled with the rings
  // already drained.
  gService.DrainRings(true);
  if (op == kLockList) {
    gService.List(client);
    return;
  }
  if (op == kLockPing) {
    gService.Ping(client);
    return;
  }
  if (op == kLockSubscribe) {
    gService.Subscribe(client, (p[1] & kSubscribeConnects) != 0);
    return;
  }
  if (op == kLockTable) {
    // A wrong length is folded into key 0, so one test refuses both a malformed request and a zero
    // key.
    const uint64_t key =
        len == kLockRequestHeaderSize + kLockKeySize ? GetU64(p + kLockRequestHeaderSize) : 0;
    if (key == 0)
      gService.Reply(client, op, LOCK_ERROR_BAD_REQUEST);
    else
      gService.TableAnswer(client, key);
    return;
  }
  if (op == kLockBack) {
    // Never answered, as a reclaim's answers follow it in order.
    if (len == kLockRequestHeaderSize + kLockBackSize)
      gService.Back(client, GetU64(p + kLockRequestHeaderSize),
                    GetU32(p + kLockRequestHeaderSize + kLockKeySize));
    return;
  }
  if (op == kLockRing) {
    gService.RingAnswer(client);
    return;
  }
  if (op == kLockVouch || op == kLockActFor) {
    // The view points into the message and is not a copy. The length check above keeps the
    // subtraction from wrapping; an empty rest gives an empty secret, which fails the size test.
    std::string_view secret(reinterpret_cast<const char*>(p + kLockRequestHeaderSize),
                            len - kLockRequestHeaderSize);
    if (secret.size() != kLockSecretSize) {
      // A vouch is never answered: its connection is read by its holder.
      if (op == kLockActFor) gService.Reply(client, op, LOCK_ERROR_BAD_REQUEST);
    } else if (op == kLockVouch) {
      gService.Vouch(client, secret);
    } else {
      gService.ActFor(client, secret);
    }
    return;
  }
  LockGrant grant;
  size_t name_at = kLockRequestHeaderSize;
  if (op == kLockReclaim) {
    // Checked before the grant is read, and it also keeps len - name_at below from wrapping. A
    // reclaim with nothing after its grant passes here with an empty name.
    if (len < kLockRequestHeaderSize + kLockGrantSize) {
      gService.Reply(client, op, LOCK_ERROR_BAD_REQUEST);
      return;
    }
    // The grant is two 64-bit numbers, 8 bytes apart, between the header and the name; the other
    // named requests have the name right after the header.
    grant = {GetU64(p + name_at), GetU64(p + name_at + 8)};
    name_at += kLockGrantSize;
  }
  // The name has no terminator or length of its own: it is whatever remains of the message.
  std::string_view name(reinterpret_cast<const char*>(p + name_at), len - name_at);
  if (op == kLockReleased) {
    gService.Released(name);  // never answered, not even a bad name
    return;
  }
  if (!IsValidLockName(name)) {
    gService.Reply(client, op, LOCK_ERROR_BAD_NAME);
    return;
  }
  // Only acquire, reclaim, release, slot and cancel get this far, and cancel is the final else. An
  // op added to IsRequest without a branch of its own would end up there as a cancel.
  if (op == kLockAcquire)
    gService.Acquire(client, name, (p[1] & kLockWait) != 0, (p[1] & kLockShared) != 0);
  else if (op == kLockReclaim)
    gService.Reclaim(client, name, grant);
  else if (op == kLockRelease)
    gService.Release(client, name);
  else if (op == kLockSlot)
    gService.SlotAnswer(client, name);
  else
    gService.Cancel(client, name);
}

void ClientUp(ClientHandle client) {
  gService.ClientUp(client);
}

void ClientDown(ClientHandle client) {
  gService.ClientDown(client);
}

constexpr ModuleMethods kMethods = {kIPCMethodsVersion, Init,     Shutdown,
                                    HandleMsg,          ClientUp, ClientDown};
constexpr ModuleEntry kEntries[1] = {{kLockServiceTarget, &kMethods}};

}  // namespace

void LockModule_Configure(const LockModuleOptions& options) {
  gService.Configure(options);
}

LockModuleStats LockModule_Stats() {
  return gService.Stats();
}

std::vector<LockHolder> LockModule_Holders() {
  return gService.Holders();
}

void LockModule_Stopping() {
  gService.Stopping();
}

int64_t LockModule_WaitMs(int64_t bound_ms) {
  return gService.WaitMs(bound_ms);
}

void LockModule_EndTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  gService.EndTurn(bodies, to);
}

void LockModule_AnswerPings() {
  gService.AnswerPings();
}

// The entries are static, so the pointer handed out stays good; the return value is how many there
// are.
uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries) {
  gService.Attach(daemonMethods);
  *entries = kEntries;
  return 1;
}

}  // namespace kvipc
