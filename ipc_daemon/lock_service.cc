#include "lock_service.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "lock_table_shm.h"
#include "wire.h"

namespace kvipc {

void LockService::Init() {
  notes_.Configure(methods_, options_.trace, options_.max_payload, options_.events_from_start,
                   LockClockNs());
  marks_.set_bound(options_.max_abandoned_marks);
  tokens_.Start();
  grace_.Close();
  stopping_ = false;
  if (options_.fast_path && !options_.table_socket.empty()) {
    std::string why;
    if (words_.Start(LockTablePlace(options_.table_socket, tokens_.generation()),
                     options_.table_slots, tokens_.generation(), &why)) {
      StartRings();
      FollowObservers();
    } else
      methods_->LogMessage(
          ("lock table not shared, every lock goes through the daemon: " + why).c_str());
  }
  if (options_.state_file.empty()) return;
  LockState old = LoadLockState(options_.state_file);
  if (old.found) TakeOver(old);
  journal_.set_log([this](const std::string& line) { methods_->LogMessage(line.c_str()); });
  journal_.Start(options_.state_file, Snapshot(), nullptr);
}

void LockService::Shutdown() {
  // What a daemon after this one needs: the locks still held (a stop with holders
  // left them to reclaim) and the marks.
  bool nothing =
      marks_.marked().empty() && marks_.reserved().empty() && marks_.dropped().count() == 0;
  entries_.ForEach([&](Lock& l) { nothing = nothing && l.owner == nullptr; });
  // A session of the shared table may hold locks this table never saw; the words
  // say which do, so the next daemon waits only for the sessions that hold any.
  std::unordered_set<ClientHandle> holding;
  for (const auto& [slot, client] : WordHolders()) holding.insert(client);
  for (const auto& [client, mine] : entries_.clients())
    if (!mine.held.empty()) holding.insert(client);
  for (uint64_t key : returns_.LeaveAllBut(holding)) journal_.Left(key);
  journal_.Close(nothing && returns_.empty());
  returns_.Clear();
  grace_.Close();
  marks_.Clear();
  entries_.Clear();
  notes_.Clear();
  actors_.Clear();
  rings_.Stop();
  words_.Stop();
}

void LockService::SendWithRegion(ClientHandle client, const std::string& payload,
                                 const std::shared_ptr<const int>& descriptor) {
  if (options_.send_with_descriptor)
    options_.send_with_descriptor(client, &kLockServiceTarget, payload.data(),
                                  uint32_t(payload.size()), descriptor);
  else
    methods_->SendMsg(client, &kLockServiceTarget, payload.data(), uint32_t(payload.size()));
}

void LockService::Reply(ClientHandle client, uint8_t op, kvStatus status) {
  uint8_t payload[kReplyHeaderSize] = {op, 0, 0, 0};
  PutU32(payload + 4, status);
  methods_->SendMsg(client, &kLockServiceTarget, payload, sizeof(payload));
}

void LockService::ReplyGrant(ClientHandle client, uint8_t op, kvStatus status,
                             const LockGrant& grant) {
  uint8_t header[kReplyHeaderSize] = {op, 0, 0, 0};
  PutU32(header + 4, status);
  std::string payload(reinterpret_cast<const char*>(header), sizeof(header));
  AppendLockGrant(grant, &payload);
  methods_->SendMsg(client, &kLockServiceTarget, payload.data(), uint32_t(payload.size()));
}

uint64_t LockService::TableBytes() const {
  return entries_.Bytes() + words_.given() * kGivenSlotBytes;
}

bool LockService::RefusedForClient(ClientHandle client, Lock* l, uint8_t op) {
  ClientLocks& mine = entries_.Of(client);
  if (l != nullptr && (mine.held.count(l) || mine.waiting.count(l))) {
    Reply(client, op, LOCK_ERROR_ALREADY_HELD);
    return true;
  }
  if (mine.held.size() + mine.waiting.size() >= options_.max_locks_per_client) {
    Reply(client, op, LOCK_ERROR_TOO_MANY);
    return true;
  }
  return false;
}

// The whole table is at its budget: this acquire would take more. Logged once per
// client, naming it.
void LockService::RefuseAtBudget(ClientHandle client, ClientLocks& mine) {
  if (!mine.told_full) {
    mine.told_full = true;
    IPCClientInfo info{};
    methods_->GetClientInfo(client, &info);
    char line[200];
    snprintf(line, sizeof(line),
             "lock table at its budget (%llu of %llu bytes): refusing more to client %u (pid %u)",
             static_cast<unsigned long long>(TableBytes()),
             static_cast<unsigned long long>(options_.table_budget), info.clientId, info.processId);
    methods_->LogMessage(line);
  }
  Reply(client, kLockAcquire, LOCK_ERROR_TOO_MANY);
}

// A try that cannot have it now. l may be gone afterwards.
void LockService::Refuse(Lock* l, ClientHandle client, uint64_t now_ns) {
  notes_.Note(LockEventKind::kBusy, l, client, now_ns);
  Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
  entries_.DropIfFree(l);
}

void LockService::Wait(Lock* l, ClientHandle client, uint64_t now_ns, bool shared) {
  if (RefusedAsDeadlock(l, client, now_ns, shared)) return;
  if (int64_t slot = words_.SlotOf(*l->name); slot >= 0) words_.Lined(uint32_t(slot), now_ns);
  entries_.AddWaiter(l, client, now_ns, shared);
  notes_.Note(LockEventKind::kWait, l, client, now_ns);
}

void LockService::Acquire(ClientHandle client, std::string_view name, bool wait, bool shared) {
  HandOn(name);
  if (RefusedForClient(client, entries_.Find(name), kLockAcquire)) return;
  if (TableBytes() + entries_.CostOf(name, wait) > options_.table_budget) {
    RefuseAtBudget(client, entries_.Of(client));
    return;
  }
  Lock* l = entries_.Entry(name);
  uint64_t now = LockClockNs();
  if (int64_t slot = words_.SlotOf(name);
      slot >= 0 && !TakeWord(client, l, uint32_t(slot), wait, now))
    return;
  if (grace_.open() && (l->mark == LockMark::kReserved || (AnyNameMayBeHeld() && !l->held()))) {
    // Kept for its holder's reclaim until the grace ends: in line, or busy.
    if (wait)
      Wait(l, client, now, shared);
    else
      Refuse(l, client, now);
  } else if (!l->held()) {
    if (!Grant(l, client, marks_.FreeGrantStatus(l), now, shared)) entries_.DropIfFree(l);
  } else if (shared && l->owner == nullptr && l->waiters.empty()) {
    // Beside the other readers; told if one of them died since the last grant.
    Grant(l, client, l->dead_holder ? KV_LOCK_ABANDONED : KV_OK, now, true);
    l->dead_holder = false;
  } else if (!wait) {
    Refuse(l, client, now);
  } else {
    Wait(l, client, now, shared);
  }
}

void LockService::Release(ClientHandle client, std::string_view name) {
  Lock* l = entries_.TakeOut(client, name, true);
  if (l == nullptr) {
    Reply(client, kLockRelease, LOCK_ERROR_NOT_OWNER);
    return;
  }
  // A holder through its word that did not turn it over: this table takes it.
  if (int64_t slot = words_.SlotOf(name); slot >= 0 && words_.TagIfAny(client) != 0)
    words_.table().TakeFrom(uint32_t(slot), words_.TagIfAny(client));
  // The next owner's grant goes out first: its wake-up is what a handoff waits on.
  // The releaser's answer follows in the same turn, so whoever it tells next finds
  // the lock free or with its next owner.
  PassOn(l, client, false, LockClockNs());
  FreeWord(name);
  Reply(client, kLockRelease, KV_OK);
}

void LockService::Reclaim(ClientHandle client, std::string_view name, const LockGrant& grant) {
  const bool returning = returns_.Returning(client);
  ReclaimOne(client, name, grant);
  if (returning) CameBack(returns_.Reclaimed(client));
}

// A holder of the previous daemon asks for its lock back with its grant. Within
// the grace, a reserved lock with that very grant is its again, token and all (or
// with a later token of the same daemon, from a session back from its table);
// so is a lock nobody holds or has reserved, when the journal could not be read
// or the holder is a session of the previous daemon's shared table that came
// back (what it took there is in no journal line). Anything else is
// LOCK_ERROR_LOST: the daemon cannot tell that it was still this client's. So is
// a grant with a token no daemon could have issued, whatever the journal says
// (lock_tokens.h): tokens never go back.
void LockService::ReclaimOne(ClientHandle client, std::string_view name, const LockGrant& grant) {
  Lock* l = entries_.Find(name);
  if (RefusedForClient(client, l, kLockReclaim)) return;
  const bool returning = grace_.open() && returns_.Returning(client);
  // A session back from the table may hold a reserved name by a later grant than
  // the journal shows: its word's, taken after the journal's holder let go (a
  // free line lost with the daemon), or drawn as the old daemon adopted the word.
  bool kept = grace_.open() && l != nullptr && l->mark == LockMark::kReserved &&
              l->grant.generation == grant.generation &&
              (l->grant.token == grant.token || (returning && grant.token > l->grant.token));
  bool unsure = (grace_.unsure() || returning) &&
                (l == nullptr || (!l->held() && l->mark != LockMark::kReserved));
  if ((!kept && !unsure) || !tokens_.MayHaveIssued(grant.token)) {
    Reply(client, kLockReclaim, LOCK_ERROR_LOST);
    return;
  }
  if (l == nullptr) l = entries_.Entry(name);
  // Kept only when a later daemon will know it: else the holder counts it lost.
  if (KV_FAILED(journal_.Granted(*l->name, grant))) {
    Reply(client, kLockReclaim, LOCK_ERROR_NOT_KEPT);
    entries_.DropIfFree(l);
    return;
  }
  if (l->mark == LockMark::kReserved || l->mark == LockMark::kMarked)
    marks_.Set(l, LockMark::kFree);
  l->owner = client;
  l->owner_since_ns = LockClockNs();
  l->grant = grant;
  tokens_.Raise(grant.token);
  entries_.Of(client).held.insert(l);
  WordFor(l, client, false, grant.token);
  notes_.Note(LockEventKind::kGrant, l, client, l->owner_since_ns);
  ReplyGrant(client, kLockReclaim, KV_OK, grant);
}

void LockService::Cancel(ClientHandle client, std::string_view name) {
  Lock* l = entries_.TakeOut(client, name, false);
  if (l == nullptr) {
    Reply(client, kLockCancel, LOCK_ERROR_NOT_WAITING);
    return;
  }
  entries_.DropWait(l, client);
  uint64_t now = LockClockNs();
  notes_.Note(LockEventKind::kCancel, l, client, now);
  Reply(client, kLockCancel, KV_OK);
  AfterLeaving(l, now);
}

void LockService::Subscribe(ClientHandle client, bool connects) {
  notes_.Subscribe(client, connects);
  FollowObservers();
  Reply(client, kLockSubscribe, KV_OK);
}

// Shared grants are not journalled: a daemon after this one has no record of
// them, so their holders' reclaims are not tried (the client counts them lost).
bool LockService::Grant(Lock* l, ClientHandle client, kvStatus status, uint64_t now_ns,
                        bool shared) {
  LockGrant grant = NextGrant(l);
  // In the journal before the answer, or no answer but the refusal: a restart
  // must know every exclusive lock it answered as held.
  if (!shared && KV_FAILED(journal_.Granted(*l->name, grant))) {
    Reply(client, kLockAcquire, LOCK_ERROR_NOT_KEPT);
    return false;
  }
  marks_.Granting(l, status);
  if (shared) {
    l->readers.push_back({client, now_ns, grant});
  } else {
    l->owner = client;
    l->owner_since_ns = now_ns;
    l->grant = grant;
  }
  entries_.Of(client).held.insert(l);
  WordFor(l, client, shared, grant.token);
  notes_.Note(status == KV_LOCK_ABANDONED ? LockEventKind::kGrantAbandoned : LockEventKind::kGrant,
              l, client, now_ns);
  ReplyGrant(client, kLockAcquire, status, grant);
  return true;
}

// The lock is free, or held shared: its first waiters that may have it now get
// it, in arrival order (a shared first waiter brings every shared waiter right
// behind it). All of them hear KV_LOCK_ABANDONED when `abandoned` is, or a
// holder died since the last grant.
void LockService::GrantWaiters(Lock* l, bool abandoned, uint64_t now_ns) {
  const kvStatus status = abandoned || l->dead_holder ? KV_LOCK_ABANDONED : KV_OK;
  while (!l->waiters.empty() && l->owner == nullptr &&
         (l->readers.empty() || l->waiters.front().shared)) {
    LockWaiter next = entries_.TakeFirstWaiter(l);
    if (Grant(l, next.client, status, now_ns, next.shared)) l->dead_holder = false;
  }
  // Every waiter refused (the journal is failing): the lock is left as a release
  // with nobody waiting leaves it, its news kept for the next owner.
  if (!l->held() && l->waiters.empty()) {
    l->dead_holder = l->dead_holder || status == KV_LOCK_ABANDONED;
    Settle(l);
  }
}

void LockService::Settle(Lock* l) {
  if (l->dead_holder) {
    l->dead_holder = false;
    // A free lock of an unreadable journal's grace may be marked already.
    if (l->mark != LockMark::kMarked) Abandon(l);
  } else {
    journal_.Freed(*l->name);
    entries_.DropIfFree(l);
  }
}

void LockService::Abandon(Lock* l) {
  journal_.Abandoned(*l->name);
  marks_.Mark(l);
}

// A holder is gone or has given the lock back: when it was the last, the first
// waiters get it. A holder that went away marks the lock abandoned for the next
// grant, whether it held it alone or shared it. l may be gone afterwards.
void LockService::PassOn(Lock* l, ClientHandle holder, bool abandoned, uint64_t now_ns) {
  notes_.Note(abandoned ? LockEventKind::kAbandon : LockEventKind::kRelease, l, holder, now_ns);
  const bool shared = l->owner != holder;
  if (shared)
    std::erase_if(l->readers, [&](const LockReader& r) { return r.client == holder; });
  else
    l->owner = nullptr;
  if (abandoned) l->dead_holder = true;
  if (!l->readers.empty()) return;
  if (l->waiters.empty()) {
    Settle(l);
    return;
  }
  // Its own clock reading: the gap from the release shows what a hand-over costs.
  GrantWaiters(l, false, LockClockNs());
}

// A waiter left the line: when it was a writer ahead of readers of a lock held
// shared, they may have it now; a lock nobody holds that it alone waited for (in
// a grace after an unreadable journal) needs no entry any more. l may be gone
// afterwards.
void LockService::AfterLeaving(Lock* l, uint64_t now_ns) {
  // GrantWaiters settles l itself, and may drop it.
  if (l->owner == nullptr && !l->readers.empty() && l->mark != LockMark::kReserved)
    GrantWaiters(l, false, now_ns);
  else
    entries_.DropIfFree(l);
}

void LockService::ClientUp(ClientHandle client) {
  entries_.Of(client);
  notes_.Connected(client, LockClockNs());
}

namespace {

// The grant of `client`'s hold on l: it orders a gone client's locks.
uint64_t TokenOf(const Lock* l, ClientHandle client) {
  if (l->owner == client) return l->grant.token;
  for (const LockReader& r : l->readers)
    if (r.client == client) return r.grant.token;
  return 0;
}

}  // namespace

void LockService::ClientDown(ClientHandle client) {
  pinged_.erase(std::remove(pinged_.begin(), pinged_.end(), client), pinged_.end());
  actors_.Forget(client);
  DropRing(client, LockClockNs());
  // A stopping daemon hands its holders' locks on to the next daemon (the
  // journal keeps them held, and its table's sessions), not to its own waiters,
  // which go too.
  if (stopping_ || entries_.clients().count(client) == 0) return;
  if (uint64_t key = returns_.Leave(client); key != 0) journal_.Left(key);
  // What it released in its words before it went was released, not abandoned.
  std::vector<std::string> handed;
  for (const Lock* l : entries_.Of(client).held) handed.push_back(*l->name);
  for (const std::string& name : handed) HandOn(name);
  ClientLocks gone = entries_.Forget(client);
  uint64_t now = LockClockNs();
  if (notes_.Unsubscribe(client)) FollowObservers();
  // Its words, checked slot by slot among those it was given: each it held is
  // SLOW now. One recorded here goes on with the rest below; one nobody waited for
  // was abandoned (unless this table says otherwise already: a word that looked
  // held on a marked or reserved name was written by someone else).
  for (const std::string& name : words_.TakeFrom(client)) {
    Lock* l = entries_.Entry(name);
    if (l->held() || l->mark == LockMark::kMarked || l->mark == LockMark::kReserved) continue;
    notes_.Note(LockEventKind::kAbandon, l, client, now);
    Abandon(l);
  }
  for (Lock* l : gone.waiting) {
    entries_.DropWait(l, client);
    notes_.Note(LockEventKind::kDrop, l, client, now);
    AfterLeaving(l, now);
  }
  // In the order they were granted, so that the oldest marks are the first dropped.
  std::vector<Lock*> held(gone.held.begin(), gone.held.end());
  std::sort(held.begin(), held.end(),
            [&](const Lock* a, const Lock* b) { return TokenOf(a, client) < TokenOf(b, client); });
  for (Lock* l : held) PassOn(l, client, true, now);
}

LockModuleStats LockService::Stats() const {
  return {entries_.size(),          marks_.marked().size(), marks_.told(), marks_.dropped().count(),
          marks_.reserved().size(), grace_.open(),          TableBytes(),  journal_.Describe()};
}

std::vector<LockHolder> LockService::Holders() const {
  // What each client holds here, and through its words where this table does not
  // record it.
  std::unordered_map<ClientHandle, size_t> held;
  for (const auto& [client, mine] : entries_.clients())
    if (!mine.held.empty()) held[client] = mine.held.size();
  for (const auto& [slot, client] : WordHolders()) ++held[client];
  std::vector<LockHolder> out;
  for (const auto& [client, count] : held) {
    IPCClientInfo info{};
    methods_->GetClientInfo(client, &info);
    out.push_back({info.clientId, info.processId, count});
  }
  std::sort(out.begin(), out.end(),
            [](const LockHolder& a, const LockHolder& b) { return a.client_id < b.client_id; });
  return out;
}

void LockService::Stopping() {
  stopping_ = true;
  journal_.Flush();
}

int64_t LockService::WaitMs(int64_t bound_ms) const {
  uint64_t now = LockClockNs();
  int64_t ms = grace_.WaitMs(bound_ms, now);
  int64_t rings = RingWaitMs();
  if (rings >= 0 && (ms < 0 || rings < ms)) ms = rings;
  if (uint64_t quiet = words_.NextQuietNs(); quiet != UINT64_MAX) {
    int64_t left = quiet > now ? int64_t((quiet - now + 999999) / 1000000) : 0;
    if (ms < 0 || left < ms) ms = left;
  }
  return ms;
}

void LockService::EndTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  if (grace_.Due(LockClockNs())) EndGrace();
  QuietWords(LockClockNs());
  entries_.GiveBackIfShrunk();
  journal_.Flush();
  if (journal_.WantsRewrite()) journal_.Rewrite(Snapshot());
  if (notes_.StopKeepingAfter(LockClockNs())) FollowObservers();
  DrainRings(false);
  notes_.TakeTurn(bodies, to);
}

void LockService::Ping(ClientHandle client) {
  if (notes_.batched() || !pinged_.empty())  // behind the batch, and the pings before
    pinged_.push_back(client);
  else
    Reply(client, kLockPing, KV_OK);
}

void LockService::AnswerPings() {
  for (ClientHandle client : pinged_) Reply(client, kLockPing, KV_OK);
  pinged_.clear();
}

}  // namespace kvipc
