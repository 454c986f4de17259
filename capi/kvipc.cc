// The C API over the client library: handles own the C++ objects, and nothing
// but plain C types crosses the boundary.

#include "kvipc/kvipc.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cluster_config.h"
#include "kv_status.h"
#include "kvipc_status_check.h"
#include "lock_protocol.h"
#include "session_backend.h"
#include "version.h"

// The layout the ABI promises, the same for 32- and 64-bit builds.
static_assert(sizeof(kvipc_party) == 24 && offsetof(kvipc_party, thread_id) == 8 &&
              offsetof(kvipc_party, for_ms) == 16);
// Two 8-byte fields without padding. A change of their size or order stops the build here instead
// of breaking callers already compiled against the header.
static_assert(sizeof(kvipc_grant) == 16 && offsetof(kvipc_grant, generation) == 8);

// Owns one backend, daemon or cluster, behind a single C type. Opened makes the handle only after
// a successful open, so the calls below test the handle for null but not the pointer inside it.
struct kvipc_session {
  std::unique_ptr<kvcapi::SessionBackend> session;
};

// Owns the entries that kvipc_list_name points into, so the vector must not change once the list
// has been handed out.
struct kvipc_list {
  std::vector<kvipc::LockInfo> locks;
};

namespace {

// The reason of the calling thread's last failed open. A plain array: this
// library keeps no thread_local object with a destructor (see the thread-exit
// rule of the client library).
thread_local char last_reason[512];

// Copies at most 511 bytes and ends them with a zero: a reason of 600 bytes loses its last 89. An
// empty string clears the reason.
void SetReason(const std::string& why) {
  size_t n = std::min(why.size(), sizeof(last_reason) - 1);
  memcpy(last_reason, why.data(), n);
  last_reason[n] = '\0';
}

// The shared flag of a LockParty is dropped here, since kvipc_party has no field for it and its
// layout is fixed.
kvipc_party Party(const kvipc::LockParty& p) {
  return kvipc_party{p.client_id, p.process_id, p.thread_id, p.for_ms};
}

// The one bounds check behind the list readers: a null list and an index past the end both give
// null, which each caller turns into 0, null or KV_ERROR_INVALID_ARG.
const kvipc::LockInfo* LockAt(const kvipc_list* list, size_t lock) {
  return list != nullptr && lock < list->locks.size() ? &list->locks[lock] : nullptr;
}

// An open that failed on its arguments: no session, no reason.
kvipc_status OpenFailed(kvipc_session** out) {
  // Clears the text of an earlier failure, which would otherwise be read as the reason for this
  // one.
  last_reason[0] = '\0';
  // A null out is itself one of the errors that lead here, hence the test.
  if (out != nullptr) *out = nullptr;
  return KV_ERROR_INVALID_ARG;
}

// The end of every open: the handle, or the failure and its reason.
kvipc_status Opened(kvStatus s, const std::string& why,
                    std::unique_ptr<kvcapi::SessionBackend> session, kvipc_session** out) {
  *out = nullptr;
  // Runs on success too, so a good open wipes the reason left by an earlier bad one. Both callers
  // have already refused a null out.
  SetReason(KV_FAILED(s) ? why : std::string());
  if (KV_FAILED(s)) return s;
  auto* handle = new (std::nothrow) kvipc_session;
  // The session still belongs to the parameter here, so returning destroys it and no connection or
  // lease is left behind. The reason stays empty.
  if (handle == nullptr) return KV_ERROR_OUT_OF_MEMORY;
  handle->session = std::move(session);
  *out = handle;
  return KV_OK;
}

// Common path of the exclusive and shared lock calls. Only null is refused here; whether the name
// is valid is left to the backend, and its status goes back unchanged, so a success other than
// KV_OK reaches the caller.
kvipc_status Acquire(kvipc_session* s, const char* name, bool wait, kvipc::Deadline deadline,
                     bool shared = false) {
  if (s == nullptr || name == nullptr) return KV_ERROR_INVALID_ARG;
  kvStatus status = s->session->Acquire(name, wait, deadline, shared);
  // Copied at once into the thread's buffer. Any other status leaves last_reason alone, so its
  // text may belong to an earlier call.
  if (status == LOCK_ERROR_DEADLOCK) SetReason(s->session->deadlock());
  return status;
}

}  // namespace

extern "C" {

const char* kvipc_version(void) {
  return kvipc::kLayerVersion;
}

const char* kvipc_status_text(kvipc_status status) {
  return KV_StatusMessage(status);
}

const char* kvipc_status_name(kvipc_status status) {
  return KV_StatusName(status);
}

kvipc_status kvipc_session_open(const char* socket_path, unsigned flags, kvipc_session** out) {
  // Masks out the two known bits: flags 3 passes, 4 is refused. This comes before the cluster
  // test, so an unknown flag fails there as well.
  if (out == nullptr || (flags & ~(KVIPC_OPEN_NO_START | KVIPC_OPEN_FOR_PARENT)) != 0)
    return OpenFailed(out);
  // Null and 0 leave members and TTL to the settings. The socket path and the flags have no effect
  // on this route.
  if (kvcluster::ClusterChosen()) return kvipc_session_open_cluster(nullptr, 0, out);
  kvipc::ConnectOptions options;
  // A null path keeps the default that ConnectOptions starts with.
  if (socket_path != nullptr) options.socket_path = socket_path;
  options.auto_start = (flags & KVIPC_OPEN_NO_START) == 0;
  std::unique_ptr<kvcapi::SessionBackend> session;
  std::string why;
  kvStatus s =
      kvcapi::OpenDaemonBackend(options, (flags & KVIPC_OPEN_FOR_PARENT) != 0, &session, &why);
  return Opened(s, why, std::move(session), out);
}

kvipc_status kvipc_session_open_cluster(const char* members, uint32_t ttl_seconds,
                                        kvipc_session** out) {
  if (out == nullptr) return OpenFailed(out);
  std::unique_ptr<kvcapi::SessionBackend> session;
  std::string why;
  kvStatus s = kvcapi::OpenClusterBackend(members, ttl_seconds, &session, &why);
  return Opened(s, why, std::move(session), out);
}

void kvipc_session_close(kvipc_session* session) {
  // Deleting null does nothing. Otherwise the handle takes its backend with it, and a cluster
  // backend then drops its session and lease.
  delete session;
}

// Ends the session but does not free the handle, which still needs kvipc_session_close. The handle
// must stay alive until this call has returned.
void kvipc_session_interrupt(kvipc_session* session) {
  if (session != nullptr) session->session->Interrupt();
}

kvipc_status kvipc_lock(kvipc_session* session, const char* name) {
  return Acquire(session, name, true, kvipc::kNoDeadline);
}

kvipc_status kvipc_trylock(kvipc_session* session, const char* name) {
  return Acquire(session, name, false, kvipc::kNoDeadline);
}

kvipc_status kvipc_lock_timeout(kvipc_session* session, const char* name, uint32_t timeout_ms) {
  // Zero takes the path that does not wait. Any other value becomes one deadline, fixed on entry:
  // 250 means 250 ms from now for the whole call, not for each step of it.
  if (timeout_ms == 0) return kvipc_trylock(session, name);
  return Acquire(session, name, true, kvipc::DeadlineIn(std::chrono::milliseconds(timeout_ms)));
}

kvipc_status kvipc_lock_shared(kvipc_session* session, const char* name) {
  return Acquire(session, name, true, kvipc::kNoDeadline, true);
}

kvipc_status kvipc_trylock_shared(kvipc_session* session, const char* name) {
  return Acquire(session, name, false, kvipc::kNoDeadline, true);
}

kvipc_status kvipc_lock_shared_timeout(kvipc_session* session, const char* name,
                                       uint32_t timeout_ms) {
  if (timeout_ms == 0) return kvipc_trylock_shared(session, name);
  return Acquire(session, name, true, kvipc::DeadlineIn(std::chrono::milliseconds(timeout_ms)),
                 true);
}

kvipc_status kvipc_unlock(kvipc_session* session, const char* name) {
  if (session == nullptr || name == nullptr) return KV_ERROR_INVALID_ARG;
  return session->session->Release(name);
}

kvipc_status kvipc_lock_token(kvipc_session* session, const char* name, kvipc_grant* grant) {
  if (session == nullptr || name == nullptr || grant == nullptr) return KV_ERROR_INVALID_ARG;
  // Checked here because neither backend's Token tests the name itself; a malformed one is thus
  // told apart from a lock that is not held.
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  // Filled in a local first, so *grant is untouched when Token fails.
  kvipc::LockGrant g;
  kvStatus s = session->session->Token(name, &g);
  if (KV_FAILED(s)) return s;
  *grant = kvipc_grant{g.token, g.generation};
  return KV_OK;
}

kvipc_status kvipc_session_service(kvipc_session* session) {
  if (session == nullptr) return KV_ERROR_INVALID_ARG;
  return session->session->Service();
}

intptr_t kvipc_session_watch_handle(kvipc_session* session) {
  return session != nullptr ? session->session->watch_handle() : -1;
}

kvipc_status kvipc_lost_locks(kvipc_session* session, kvipc_list** out) {
  if (session == nullptr || out == nullptr) return KV_ERROR_INVALID_ARG;
  *out = nullptr;
  auto* list = new (std::nothrow) kvipc_list;
  if (list == nullptr) return KV_ERROR_OUT_OF_MEMORY;
  // The loop keeps the returned vector alive until it ends, and that vector is a copy of the
  // names, so moving them out changes nothing in the session.
  for (std::string& name : session->session->Lost()) {
    // Value-initialized, so held is false and there are no waiters: asking this list for a holder
    // or a grant gives KV_ERROR_NOT_AVAILABLE.
    kvipc::LockInfo info{};
    info.name = std::move(name);
    list->locks.push_back(std::move(info));
  }
  *out = list;
  return KV_OK;
}

kvipc_status kvipc_list_locks(kvipc_session* session, kvipc_list** out) {
  if (session == nullptr || out == nullptr) return KV_ERROR_INVALID_ARG;
  *out = nullptr;
  auto* list = new (std::nothrow) kvipc_list;
  if (list == nullptr) return KV_ERROR_OUT_OF_MEMORY;
  // The backend fills the new list in place. On failure the list is deleted and *out stays null,
  // so the caller has nothing to free.
  kvStatus s = session->session->List(&list->locks);
  if (KV_FAILED(s)) {
    delete list;
    return s;
  }
  *out = list;
  return KV_OK;
}

// Fetches the whole lock table and searches it, so the cost grows with all locks, not just this
// one. The answer is a snapshot and may be out of date by the time it is read.
kvipc_status kvipc_holder(kvipc_session* session, const char* name, kvipc_party* holder) {
  if (session == nullptr || name == nullptr || holder == nullptr) return KV_ERROR_INVALID_ARG;
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  std::vector<kvipc::LockInfo> locks;
  kvStatus s = session->session->List(&locks);
  if (KV_FAILED(s)) return s;
  for (const kvipc::LockInfo& info : locks) {
    // An entry can have waiters but no holder while the lock is handed on. It is passed over, and
    // the caller gets the same status as for a name not listed.
    if (info.held && info.name == name) {
      *holder = Party(info.holder);
      return KV_OK;
    }
  }
  return KV_ERROR_NOT_AVAILABLE;
}

size_t kvipc_list_count(const kvipc_list* list) {
  return list != nullptr ? list->locks.size() : 0;
}

const char* kvipc_list_name(const kvipc_list* list, size_t lock) {
  const kvipc::LockInfo* info = LockAt(list, lock);
  return info != nullptr ? info->name.c_str() : nullptr;
}

kvipc_status kvipc_list_holder(const kvipc_list* list, size_t lock, kvipc_party* holder) {
  const kvipc::LockInfo* info = LockAt(list, lock);
  if (info == nullptr || holder == nullptr) return KV_ERROR_INVALID_ARG;
  if (!info->held) return KV_ERROR_NOT_AVAILABLE;
  *holder = Party(info->holder);
  return KV_OK;
}

kvipc_status kvipc_list_grant(const kvipc_list* list, size_t lock, kvipc_grant* grant) {
  const kvipc::LockInfo* info = LockAt(list, lock);
  if (info == nullptr || grant == nullptr) return KV_ERROR_INVALID_ARG;
  // Without a holder the token and generation mean nothing, so they are not handed out.
  if (!info->held) return KV_ERROR_NOT_AVAILABLE;
  *grant = kvipc_grant{info->token, info->generation};
  return KV_OK;
}

size_t kvipc_list_waiter_count(const kvipc_list* list, size_t lock) {
  const kvipc::LockInfo* info = LockAt(list, lock);
  return info != nullptr ? info->waiters.size() : 0;
}

kvipc_status kvipc_list_waiter(const kvipc_list* list, size_t lock, size_t waiter,
                               kvipc_party* party) {
  const kvipc::LockInfo* info = LockAt(list, lock);
  // The null test must come first, as the last test reads info. With two waiters, indexes 0 and 1
  // pass and 2 is refused.
  if (info == nullptr || party == nullptr || waiter >= info->waiters.size())
    return KV_ERROR_INVALID_ARG;
  *party = Party(info->waiters[waiter]);
  return KV_OK;
}

void kvipc_list_free(kvipc_list* list) {
  delete list;
}

// Points at the thread's own buffer, which the next SetReason on that thread overwrites in place.
// Copy the text to keep it, or to use it after the thread ends.
const char* kvipc_last_reason(void) {
  return last_reason;
}

}  // extern "C"
