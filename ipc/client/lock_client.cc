#include "lock_client.h"

#include <cstdint>
#include <cstdlib>
#include <random>
#include <set>
#include <thread>
#include <unordered_set>

#include "thread_exit.h"

namespace kvipc {

namespace {

uint64_t DrawKey() {
  std::random_device rd;
  uint64_t key = 0;
  while (key == 0) key = (uint64_t(rd()) << 32) | rd();
  return key;
}

}  // namespace

LockSession::LockSession(std::unique_ptr<Connection> conn, const ConnectOptions& options)
    : conn_(std::move(conn)),
      key_(DrawKey()),
      options_(options),
      fast_wanted_(options.fast_locks) {}

kvStatus LockSession::Open(const ConnectOptions& options, std::unique_ptr<LockSession>* out,
                           std::string* why) {
  std::unique_ptr<Connection> conn;
  kvStatus s = Connection::Open(options, &conn, why);
  if (KV_FAILED(s)) return s;
  out->reset(new LockSession(std::move(conn), options));
  return KV_OK;
}

kvStatus LockSession::AwaitReply(LockOp op, Deadline deadline, FrameView* frame, LockReply* reply) {
  bool probed = false;  // a ping went out and nothing has come since
  while (true) {
    kvStatus s = conn()->Receive(std::min(deadline, Clock::now() + options_.reply_bound), frame);
    if (s == IPC_ERROR_TIMEOUT && Clock::now() < deadline) {
      // Quiet for a whole reply bound. A waiting acquire may stand in line for as
      // long as a holder holds: ask whether the daemon is still there. A daemon that
      // says nothing for another bound is taken for gone, so no call waits for ever
      // on a daemon that answers nothing, and the wait in line costs nothing.
      if (probed) {
        conn()->Shutdown();
        return IPC_ERROR_TIMEOUT;
      }
      std::string ping = EncodeLockRequest(kLockPing, 0, {});
      if (kvStatus sent = conn()->Send(kLockServiceTarget, ping.data(), uint32_t(ping.size()));
          KV_FAILED(sent))
        return sent;
      ++pings_outstanding_;
      probed = true;
      continue;
    }
    if (KV_FAILED(s)) return s;
    if (!(frame->target == kLockServiceTarget) ||
        !DecodeLockReply(frame->payload, frame->payload_len, reply))
      break;
    if (reply->op == kLockPing && pings_outstanding_ > 0) {
      --pings_outstanding_;
      probed = false;
      continue;
    }
    // Only a grant that crossed our cancel ever comes out of turn; Acquire handles
    // it. Anything else out of turn means a broken stream: this session is over.
    if (reply->op == op || (reply->op == kLockAcquire && op == kLockCancel)) return KV_OK;
    break;
  }
  conn()->Shutdown();
  return IPC_ERROR_PROTOCOL;
}

void LockSession::LoseAll() {
  for (auto& [name, grant] : held_) lost_.insert(name);
  held_.clear();
  shared_.clear();
}

kvStatus LockSession::Recover() {
  // The table was the old daemon's: locks taken in it are reclaimed like the rest,
  // with their grants; the next acquire asks the new daemon for its own.
  fast_.reset();
  std::unique_ptr<Connection> fresh;
  // A daemon that is stopping may still take the connection and then drop it
  // before its hello answer: try again, within the start bound.
  const Deadline give_up = Clock::now() + options_.start_bound;
  kvStatus s;
  while ((s = Connection::Open(options_, &fresh)) == IPC_ERROR_DISCONNECTED && !closed_ &&
         Clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  {
    MutexLock g(conn_mu_);
    if (closed_) return IPC_ERROR_DISCONNECTED;
    if (KV_SUCCEEDED(s)) conn_ = std::move(fresh);
  }
  pings_outstanding_ = 0;
  if (KV_FAILED(s)) {
    // No daemon within the bound: what this session held is gone.
    if (held_.empty()) return IPC_ERROR_DISCONNECTED;
    LoseAll();
    return LOCK_ERROR_LOST;
  }
  // The daemon kept no record of a shared grant: there is nothing to reclaim.
  const bool lost_shared = !shared_.empty();
  for (const std::string& name : shared_) {
    held_.erase(name);
    lost_.insert(name);
  }
  shared_.clear();
  // Every reclaim at once, then their answers in the same order. A session of the
  // old daemon's table says first that it is back and how many follow: they may
  // name locks it took through that table, and once every such session is back
  // the new daemon knows the names none of them reclaimed are free.
  std::vector<std::pair<std::string, LockGrant>> claims(held_.begin(), held_.end());
  if (keyed_) {
    keyed_ = false;  // the new daemon journals the key again when asked for its table
    // Should it not go, nor do the reclaims, and what they name is lost below.
    std::string back = EncodeLockBack(key_, uint32_t(claims.size()));
    conn()->Send(kLockServiceTarget, back.data(), uint32_t(back.size()));
  }
  if (held_.empty()) return lost_shared ? LOCK_ERROR_LOST : KV_OK;
  std::unordered_set<std::string> answered;
  for (const auto& [name, grant] : claims) {
    std::string req = EncodeLockReclaim(name, grant);
    if (KV_FAILED(conn()->Send(kLockServiceTarget, req.data(), uint32_t(req.size())))) break;
  }
  for (const auto& [name, grant] : claims) {
    FrameView frame;
    LockReply reply;
    if (KV_FAILED(AwaitReply(kLockReclaim, kNoDeadline, &frame, &reply)))
      break;  // what is left unanswered is lost below
    if (KV_FAILED(reply.status)) {
      held_.erase(name);
      lost_.insert(name);
    }
    answered.insert(name);
  }
  for (const auto& [name, grant] : claims) {
    if (answered.count(name) == 0 && held_.erase(name) > 0) lost_.insert(name);
  }
  return lost_.empty() ? KV_OK : LOCK_ERROR_LOST;
}

kvStatus LockSession::Call(LockOp op, const std::string& req, Deadline deadline, FrameView* frame,
                           LockReply* reply) {
  while (true) {
    kvStatus s = conn()->Send(kLockServiceTarget, req.data(), uint32_t(req.size()));
    if (KV_SUCCEEDED(s)) s = AwaitReply(op, deadline, frame, reply);
    if (s == IPC_ERROR_TIMEOUT && !conn()->alive() && !held_.empty()) {
      // A daemon silent for two reply bounds: no lock of this session can be
      // counted on any more.
      LoseAll();
      return LOCK_ERROR_LOST;
    }
    if (s != IPC_ERROR_DISCONNECTED || closed_) return s;
    // The daemon went away: a new one (started as clients do) takes the reclaims,
    // and the request goes again (a wait in line queues again: its place is gone).
    if (kvStatus r = Recover(); r != KV_OK) return r;
  }
}

kvStatus LockSession::UseFastPath() {
  fast_wanted_ = true;
  FrameView frame;
  LockReply reply;
  kvStatus s = Call(kLockTable, EncodeLockTableRequest(key_), kNoDeadline, &frame, &reply);
  if (KV_FAILED(s)) return s;
  if (KV_FAILED(reply.status)) return reply.status;
  keyed_ = true;  // in the daemon's journal now
  LockTableInfo info;
  if (!DecodeLockTableInfo(frame.payload, frame.payload_len, &info)) {
    conn()->Shutdown();
    return IPC_ERROR_PROTOCOL;
  }
  auto fast = std::make_unique<FastPath>();
  if (KV_FAILED(LockTable::Open(info.place, conn()->TakeDescriptor(), &fast->table)) ||
      fast->table->generation() != info.generation)
    return KV_ERROR_NOT_AVAILABLE;
  fast->tag = info.tag;
  fast->generation = info.generation;
  fast_ = std::move(fast);
  return KV_OK;
}

int64_t LockSession::FastSlot(std::string_view name, kvStatus* failed) {
  if (auto it = fast_->slots.find(name); it != fast_->slots.end()) return it->second;
  FrameView frame;
  LockReply reply;
  kvStatus s = Call(kLockSlot, EncodeLockRequest(kLockSlot, 0, name), kNoDeadline, &frame, &reply);
  if (KV_FAILED(s)) *failed = s;
  if (fast_ == nullptr || KV_FAILED(s)) return -1;  // reconnected meanwhile, or failed
  int64_t slot = -1;
  // Checked against the name the table keeps: a slot that is not this name's is
  // never used.
  if (KV_SUCCEEDED(reply.status) && frame.payload_len == kReplyHeaderSize + 4) {
    uint32_t given = GetU32(frame.payload + kReplyHeaderSize);
    if (fast_->table->SlotIs(given, name)) slot = given;
  }
  fast_->slots.emplace(std::string(name), slot);
  return slot;
}

void LockSession::LeaveDeadTable() {
  // Its daemon has gone, so has the connection, whether or not a read has seen it
  // yet: the next call reconnects and reclaims, as on the daemon's path.
  conn()->Shutdown();
  fast_.reset();
}

kvStatus LockSession::Acquire(std::string_view name, bool wait, Deadline deadline, LockMode mode) {
  // Refused here as the daemon would, and so never lost to a short deadline.
  if (!IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  // The table and slot asks are calls like the acquire: a daemon that does not
  // answer them, or a lost reconnect, ends the acquire as it would have.
  kvStatus failed = KV_OK;
  auto call_failed = [](kvStatus s) {
    return s == IPC_ERROR_TIMEOUT || s == LOCK_ERROR_LOST || s == IPC_ERROR_DISCONNECTED;
  };
  if (fast_ == nullptr && fast_wanted_ && conn()->alive())
    if (kvStatus s = UseFastPath(); call_failed(s)) return s;
  // The table's word holds one owner: a shared acquire goes through the daemon.
  if (mode == LockMode::kExclusive && fast_ != nullptr && held_.find(name) == held_.end()) {
    int64_t slot = FastSlot(name, &failed);
    if (call_failed(failed)) return failed;
    uint64_t token = 0;
    LockTable::Acquired got =
        slot >= 0 && fast_ != nullptr
            ? fast_->table->FastAcquire(uint32_t(slot), fast_->tag, false, &token)
            : LockTable::Acquired::kNotFree;
    if (got == LockTable::Acquired::kObserved) got = ObservedAcquire(uint32_t(slot), got, &token);
    if (got == LockTable::Acquired::kYes) {
      fast_->held.emplace(name);
      lost_.erase(std::string(name));
      held_.insert_or_assign(std::string(name), LockGrant{token, fast_->generation});
      return KV_OK;
    }
    if (got == LockTable::Acquired::kGone) LeaveDeadTable();
  }
  FrameView frame;
  LockReply reply;
  const uint8_t flags =
      uint8_t((wait ? kLockWait : 0) | (mode == LockMode::kShared ? kLockShared : 0));
  kvStatus s =
      Call(kLockAcquire, EncodeLockRequest(kLockAcquire, flags, name), deadline, &frame, &reply);
  if (s == IPC_ERROR_TIMEOUT && conn()->alive()) {
    // Gave up waiting: leave the line. The grant may already be on its way; then
    // it arrives before the cancel's answer and the lock is ours after all.
    std::string req = EncodeLockRequest(kLockCancel, 0, name);
    s = conn()->Send(kLockServiceTarget, req.data(), uint32_t(req.size()));
    if (KV_FAILED(s)) return s;
    s = AwaitReply(kLockCancel, kNoDeadline, &frame, &reply);
    if (KV_FAILED(s)) return s;
    if (reply.op != kLockAcquire) return IPC_ERROR_TIMEOUT;
    LockReply granted = reply;
    LockGrant grant;
    bool carried = DecodeLockGrant(frame.payload, frame.payload_len, &grant);
    s = AwaitReply(kLockCancel, kNoDeadline, &frame, &reply);
    if (KV_FAILED(s)) return s;
    return Granted(name, granted, carried ? &grant : nullptr, mode);
  }
  if (KV_FAILED(s)) return s;
  if (reply.status == LOCK_ERROR_DEADLOCK)
    deadlock_ = DecodeLockReason(frame.payload, frame.payload_len);
  LockGrant grant;
  bool carried = DecodeLockGrant(frame.payload, frame.payload_len, &grant);
  return Granted(name, reply, carried ? &grant : nullptr, mode);
}

intptr_t InheritedLockConnection() {
  const char* text = getenv(kLockConnectionEnv);
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  char* end = nullptr;
  long long value = strtoll(text, &end, 10);
  return *end == '\0' && value >= 0 && value <= INTPTR_MAX ? intptr_t(value) : -1;
}

kvStatus LockSession::ActFor(intptr_t inherited) {
  std::string secret(kLockSecretSize, '\0');
  std::random_device rd;
  for (char& c : secret) c = char(rd());
  const std::string vouch = EncodeLockRequest(kLockVouch, 0, secret);
  kvStatus s = SendOnInherited(inherited, conn()->daemon_pid(), kLockServiceTarget, vouch.data(),
                               uint32_t(vouch.size()));
  if (KV_FAILED(s)) return s;
  FrameView frame;
  LockReply reply;
  s = Call(kLockActFor, EncodeLockRequest(kLockActFor, 0, secret), DeadlineIn(options_.reply_bound),
           &frame, &reply);
  return KV_FAILED(s) ? s : reply.status;
}

kvStatus LockSession::Granted(std::string_view name, const LockReply& reply, const LockGrant* grant,
                              LockMode mode) {
  if (KV_FAILED(reply.status)) return reply.status;
  if (grant == nullptr) {
    conn()->Shutdown();  // a grant without its token: not this protocol
    return IPC_ERROR_PROTOCOL;
  }
  lost_.erase(std::string(name));
  held_.insert_or_assign(std::string(name), *grant);
  if (mode == LockMode::kShared)
    shared_.insert(std::string(name));
  else
    NoteWordGrant(name);
  return reply.status;
}

void LockSession::NoteWordGrant(std::string_view name) {
  if (fast_ == nullptr) return;
  auto slot = fast_->slots.find(name);
  // Only this session clears its own tag from the word (the daemon takes it back
  // only once this session has gone), so what is read now holds until the release.
  if (slot != fast_->slots.end() && slot->second >= 0 &&
      (fast_->table->Word(uint32_t(slot->second)) & ~kWordContended) == fast_->tag)
    fast_->held.emplace(name);
}

kvStatus LockSession::Release(std::string_view name) {
  if (!IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  // A lock lost with its daemon: this is where its holder hears of it, if not before.
  if (auto it = lost_.find(name); it != lost_.end()) {
    lost_.erase(it);
    return LOCK_ERROR_LOST;
  }
  if (fast_ != nullptr) {
    if (auto it = fast_->held.find(name); it != fast_->held.end()) {
      fast_->held.erase(it);
      auto slot = fast_->slots.find(name);
      LockTable::Released r = RecordedRelease(uint32_t(slot->second));
      if (r == LockTable::Released::kYes || r == LockTable::Released::kTurnedOver) {
        held_.erase(held_.find(name));
        // Released in the word, which says so to whoever looks next; the daemon,
        // told without an answer, hands it to the first in line. Unsent (the
        // connection broke), the daemon sees the word when this session goes.
        if (r == LockTable::Released::kTurnedOver) {
          std::string note = EncodeLockRequest(kLockReleased, 0, name);
          if (KV_SUCCEEDED(conn()->Send(kLockServiceTarget, note.data(), uint32_t(note.size()))) &&
              fast_->table->Observe()) {
            // Watched: the daemon notes this release when it reads the notice, so
            // whatever this session does next (in its ring, say) waits until it
            // has, and the events stay in order. A ping's answer says so.
            FrameView frame;
            LockReply reply;
            Call(kLockPing, EncodeLockRequest(kLockPing, 0, {}), kNoDeadline, &frame, &reply);
          }
        }
        return KV_OK;
      }
      // Written over: the daemon's answer decides, as for any release. A dead
      // table's lock is reclaimed from the next daemon first, with the rest.
      if (r == LockTable::Released::kGone) LeaveDeadTable();
    }
  }
  // Asked every time, even for a name this session does not hold: the daemon's
  // answer is the truth, and a release returns only once the lock is free or with
  // its next owner.
  FrameView frame;
  LockReply reply;
  kvStatus s =
      Call(kLockRelease, EncodeLockRequest(kLockRelease, 0, name), kNoDeadline, &frame, &reply);
  if (s == LOCK_ERROR_LOST) lost_.erase(std::string(name));  // told now
  if (KV_FAILED(s)) return s;
  // Freed, or refused because it is not ours: either way this session holds it no
  // more.
  if (auto it = held_.find(name); it != held_.end()) held_.erase(it);
  if (auto it = shared_.find(name); it != shared_.end()) shared_.erase(it);
  return reply.status;
}

kvStatus LockSession::Service() {
  if (closed_) return IPC_ERROR_DISCONNECTED;
  while (conn()->alive()) {
    FrameView frame;
    kvStatus s = conn()->Receive(Clock::now(), &frame);
    if (s == IPC_ERROR_TIMEOUT) return KV_OK;  // nothing came: all is well
    if (KV_FAILED(s)) break;
    LockReply reply;
    if (frame.target == kLockServiceTarget &&
        DecodeLockReply(frame.payload, frame.payload_len, &reply) && reply.op == kLockPing &&
        pings_outstanding_ > 0) {
      --pings_outstanding_;
      continue;
    }
    conn()->Shutdown();  // nothing else may come unasked: a broken stream
  }
  if (closed_) return IPC_ERROR_DISCONNECTED;
  kvStatus r = Recover();
  return r == IPC_ERROR_DISCONNECTED ? KV_OK : r;  // nothing held, nothing lost
}

std::vector<std::string> LockSession::Lost() const {
  return std::vector<std::string>(lost_.begin(), lost_.end());
}

intptr_t LockSession::watch_handle() const {
  return conn()->watch_handle();
}

void LockSession::Close() {
  MutexLock g(conn_mu_);
  closed_ = true;
  conn_->Shutdown();
}

kvStatus LockSession::Token(std::string_view name, LockGrant* out) const {
  auto it = held_.find(name);
  if (it == held_.end()) return LOCK_ERROR_NOT_OWNER;
  *out = it->second;
  return KV_OK;
}

kvStatus LockSession::List(std::vector<LockInfo>* out) {
  out->clear();
  FrameView frame;
  LockReply reply;
  kvStatus s = Call(kLockList, EncodeLockRequest(kLockList, 0, {}), kNoDeadline, &frame, &reply);
  while (true) {
    if (KV_FAILED(s)) return s;
    if (KV_FAILED(reply.status)) return reply.status;
    if (!DecodeLockList(frame.payload + kReplyHeaderSize, frame.payload_len - kReplyHeaderSize,
                        out)) {
      conn()->Shutdown();
      return IPC_ERROR_PROTOCOL;
    }
    if ((reply.flags & kReplyMore) == 0) return KV_OK;
    s = AwaitReply(kLockList, kNoDeadline, &frame, &reply);
  }
}

kvStatus LockSession::CountWaiters(std::string_view name, size_t* count) {
  std::vector<LockInfo> locks;
  *count = 0;
  if (kvStatus s = List(&locks); KV_FAILED(s)) return s;
  for (const LockInfo& l : locks)
    if (l.name == name) *count = l.waiters.size();
  return KV_OK;
}

namespace {

// Sessions of all live threads, so that ShutdownThreadLockSessions can reach them.
struct SessionRegistry {
  Mutex mu;
  std::set<LockSession*> sessions KV_GUARDED_BY(mu);
  ConnectOptions options KV_GUARDED_BY(mu);
  uint64_t generation KV_GUARDED_BY(mu) = 0;  // bumped by every shutdown
};
SessionRegistry& Registry() {
  static auto* registry = new SessionRegistry;  // outlives every thread's session
  return *registry;
}

struct ThreadSession {
  std::unique_ptr<LockSession> session;
  uint64_t generation = 0;

  ~ThreadSession() {
    SessionRegistry& r = Registry();
    MutexLock g(r.mu);
    r.sessions.erase(session.get());
    session.reset();
  }
  // The session, opening it on first use; null with *status set when there is none.
  LockSession* Get(kvStatus* status) {
    ConnectOptions options;
    SessionRegistry& r = Registry();
    {
      MutexLock g(r.mu);
      if (session != nullptr && generation != r.generation) {
        r.sessions.erase(session.get());  // closed by a shutdown: start afresh
        session.reset();
      }
      options = r.options;
    }
    if (session != nullptr) return session.get();  // it reconnects by itself
    kvStatus s = LockSession::Open(options, &session);
    if (KV_FAILED(s)) {
      *status = s;
      return nullptr;
    }
    MutexLock g(r.mu);
    r.sessions.insert(session.get());
    generation = r.generation;
    return session.get();
  }
};
// A plain pointer needs no thread_local destructor; the session goes when its
// thread ends, through the thread-exit slot. The pointer is cleared with it: a
// call made later while the thread ends (an event it left) opens a session anew,
// given back in turn.
thread_local ThreadSession* tSession = nullptr;

ThreadSession& Mine() {
  if (tSession == nullptr) {
    tSession = new ThreadSession;
    AtThreadExit(
        [](void* p) {
          delete static_cast<ThreadSession*>(p);
          if (tSession == p) tSession = nullptr;
        },
        tSession);
  }
  return *tSession;
}

}  // namespace

kvStatus ThreadLockAcquire(std::string_view name, bool wait, Deadline deadline) {
  kvStatus s = KV_OK;
  LockSession* session = Mine().Get(&s);
  return session ? session->Acquire(name, wait, deadline) : s;
}

kvStatus ThreadLockRelease(std::string_view name) {
  kvStatus s = KV_OK;
  LockSession* session = Mine().Get(&s);
  return session ? session->Release(name) : s;
}

kvStatus ThreadLockToken(std::string_view name, LockGrant* out) {
  kvStatus s = KV_OK;
  LockSession* session = Mine().Get(&s);
  return session ? session->Token(name, out) : s;
}

void SetThreadLockOptions(const ConnectOptions& options) {
  SessionRegistry& r = Registry();
  MutexLock g(r.mu);
  r.options = options;
}

void ShutdownThreadLockSessions() {
  SessionRegistry& r = Registry();
  MutexLock g(r.mu);
  ++r.generation;
  for (LockSession* s : r.sessions) s->Close();
}

}  // namespace kvipc
