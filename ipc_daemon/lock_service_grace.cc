// The lock service across a restart: what it takes over from the previous
// daemon's journal, the grace's end, and what its own journal holds when written
// whole.

#include <algorithm>
#include <cstdio>

#include "lock_service.h"

namespace kvipc {

// Takes over what the previous daemon left: its holders' locks are reserved for
// their reclaims until the grace ends, its marks stay marks, and the sessions of
// its shared table, which may hold any name, are awaited.
void LockService::TakeOver(const LockState& old) {
  tokens_.Raise(old.last_token);
  if (!old.filter.empty()) marks_.dropped().Load(old.filter, old.filter_count);
  for (const std::string& name : old.abandoned) {
    Lock* l = entries_.Entry(name);
    if (l->mark == LockMark::kFree) marks_.Mark(l);
  }
  for (const LockStateHeld& h : old.held) {
    Lock* l = entries_.Entry(h.name);
    if (l->mark != LockMark::kReserved) marks_.Set(l, LockMark::kReserved);
    l->grant = h.grant;
  }
  returns_.Expect(old.sessions);
  const bool unsure = !old.readable;
  if (!marks_.reserved().empty() || unsure || returns_.awaited())
    grace_.Open(LockClockNs(), options_.grace_ms, unsure);
  char line[240];
  snprintf(line, sizeof(line),
           "lock state of the previous daemon: %zu held, %zu abandoned, %zu session(s) of the "
           "shared table to come back%s; reclaims for %u ms",
           old.held.size(), old.abandoned.size(), old.sessions.size(),
           old.readable ? "" : ", not all readable: no name is known free before then",
           grace_.open() ? options_.grace_ms : 0);
  methods_->LogMessage(line);
  if (!old.readable) methods_->LogMessage(old.why.c_str());
}

// The grace is over: a reserved lock nobody reclaimed was held by a holder that
// went with the previous daemon, so it is abandoned; a lock waited for while the
// journal was unreadable, or a session of the shared table was still awaited, may
// have been too. Each goes to its first waiter, or keeps the mark.
void LockService::EndGrace() {
  // A session that did not come back may have held any name.
  const std::vector<uint64_t> awaited = returns_.Expire();
  for (uint64_t key : awaited) journal_.Left(key);
  const bool unsure = grace_.Close() || !awaited.empty();
  std::vector<Lock*> left(marks_.reserved().begin(), marks_.reserved().end());
  if (unsure) {
    entries_.ForEach([&](Lock& l) {
      if (!l.held() && !l.waiters.empty() && l.mark != LockMark::kReserved) left.push_back(&l);
    });
  }
  std::sort(left.begin(), left.end(),
            [](const Lock* a, const Lock* b) { return a->grant.token < b->grant.token; });
  char line[160];
  snprintf(line, sizeof(line), "lock grace over: %zu lock(s) not reclaimed, passed on as abandoned",
           left.size());
  methods_->LogMessage(line);
  uint64_t now = LockClockNs();
  for (Lock* l : left) {
    if (l->mark == LockMark::kReserved) marks_.Set(l, LockMark::kFree);
    if (l->waiters.empty()) {
      Abandon(l);
      continue;
    }
    GrantWaiters(l, true, now);
  }
}

LockState LockService::Snapshot() {
  LockState state;
  state.generation = tokens_.generation();
  state.last_token = tokens_.last();
  entries_.ForEach([&](Lock& l) {
    if (l.owner != nullptr || l.mark == LockMark::kReserved)
      state.held.push_back({*l.name, l.grant});
  });
  for (const Lock* l : marks_.marked()) state.abandoned.push_back(*l->name);
  state.filter = marks_.dropped().Save();
  state.filter_count = marks_.dropped().count();
  state.sessions = returns_.Keys();
  return state;
}

void LockService::Back(ClientHandle client, uint64_t key, uint32_t reclaims) {
  if (grace_.open()) CameBack(returns_.Back(client, key, reclaims));
}

// A session back is no longer awaited, by this daemon or the next (it is in the
// journal again once it asks for the table). With the last one, every name a
// waiter waited for meanwhile that nobody reclaimed was free: its waiters are
// served now, as the grace would have.
void LockService::CameBack(uint64_t key) {
  if (key == 0) return;
  journal_.Left(key);
  if (returns_.awaited() || grace_.unsure()) return;
  if (marks_.reserved().empty()) {
    methods_->LogMessage("lock grace over: every session of the shared table came back");
    grace_.Close();
  }
  std::vector<Lock*> waited;
  entries_.ForEach([&](Lock& l) {
    if (!l.held() && !l.waiters.empty() && l.mark != LockMark::kReserved) waited.push_back(&l);
  });
  uint64_t now = LockClockNs();
  for (Lock* l : waited) GrantWaiters(l, marks_.FreeGrantStatus(l) != KV_OK, now);
}

}  // namespace kvipc
