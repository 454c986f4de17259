// The lock service's side of the shared lock table (lock_words.h,
// model/fast_path.pml). A word reads free only while the service's table has
// nothing to say about its name; anything it must decide (an owner granted here,
// waiters, a mark, a reservation) keeps it SLOW, so that the next owner comes here.

#include "lock_service.h"
#include "wire.h"

namespace kvipc {

bool LockService::WordMayBeFree(std::string_view name) {
  if (grace_.unsure()) return false;
  const Lock* l = entries_.Find(name);
  if (l == nullptr) return !marks_.dropped().MayContain(name);
  return !l->held() && l->waiters.empty() && l->mark != LockMark::kReserved && !l->dead_holder &&
         marks_.FreeGrantStatus(l) == KV_OK;
}

// The name is free in this table again: its word too, when nothing is to be told.
void LockService::FreeWord(std::string_view name) {
  int64_t slot = words_.SlotOf(name);
  if (slot >= 0 && WordMayBeFree(name)) words_.table().Exchange(uint32_t(slot), kWordFree);
}

// A session holds the lock through its word, now marked contended: its release
// comes here from now on, so this table records it as the owner. It holds it by
// the grant a fast acquire carries (token 0, this generation), which the journal
// keeps for a reclaim.
void LockService::Adopt(Lock* l, ClientHandle holder, uint64_t now_ns) {
  l->owner = holder;
  l->owner_since_ns = now_ns;
  l->grant = {0, tokens_.generation()};
  entries_.Of(holder).held.insert(l);
  // Answered to nobody: a journal that cannot take it only leaves this holder as
  // unknown to a later daemon as every fast holder nobody waited for.
  journal_.Granted(*l->name, l->grant);
}

// Before an acquire of a name with a slot is decided: a free word becomes SLOW;
// a live session's word is that session's lock (refused to a try; marked and
// adopted for a wait, so that its release comes here and the line is served in
// order); a gone session's tag or garbage is taken over as abandoned. A word that
// looks held on a name this table marked or reserved was written by someone else:
// it is taken over too, and the mark stays. Bounded whatever the word does. False
// when the acquire has been answered here.
bool LockService::TakeWord(ClientHandle client, Lock* l, uint32_t slot, bool wait,
                           uint64_t now_ns) {
  LockTable& t = words_.table();
  const bool marked = l->mark == LockMark::kMarked || l->mark == LockMark::kReserved;
  for (int tries = 0; tries < 64; ++tries) {
    uint64_t w = t.Word(slot);
    WordView v = ReadWord(w);
    if (v.kind == WordView::kSlow) return true;
    if (v.kind == WordView::kFree) {
      if (t.Swap(slot, w, kWordSlow)) return true;
      continue;
    }
    ClientHandle holder = v.kind == WordView::kHeld ? words_.ClientOf(v.tag) : nullptr;
    if (holder == nullptr || marked || (l->held() && l->owner != holder)) break;
    if (holder == client) {
      Reply(client, kLockAcquire, LOCK_ERROR_ALREADY_HELD);
      return false;
    }
    if (!wait) {
      Refuse(l, client, now_ns);
      return false;
    }
    if (t.MarkContended(slot) != v.tag) continue;
    if (!l->held()) Adopt(l, holder, now_ns);
    return true;
  }
  // Nobody's word (a session gone, or garbage), or one that keeps changing: this
  // table takes it, and a lock nobody here holds was abandoned.
  t.Exchange(slot, kWordSlow);
  if (!l->held() && !marked) Abandon(l);
  return true;
}

// The observe flag follows the subscribers and --trace-locks. While it is on, a
// session with an event ring records its fast grants and releases there, and one
// without takes this daemon's path. As it comes on, the rings are drained into
// this new stretch (model/event_rings.pml), then every held word is marked and its
// holder recorded here, so that a release by a holder that took its word
// unobserved comes through the daemon; a grant its session's ring told or still
// holds is told by the ring alone (docs/architecture.md).
void LockService::FollowObservers() {
  if (!words_.on()) return;
  bool on = notes_.observed();
  LockTable& t = words_.table();
  if (on == t.Observe()) return;
  t.SetObserve(on);
  uint64_t now = LockClockNs();
  rings_.ForgetTold();
  DrainRingsInto(on, now);
  if (!on) return;
  for (const auto& [slot, tag] : t.MarkAllHeld(words_.used())) {
    ClientHandle holder = words_.ClientOf(tag);
    if (holder == nullptr) continue;  // taken over at its next acquire
    Lock* l = entries_.Entry(words_.NameOf(slot));
    if (l->held()) continue;
    Adopt(l, holder, now);
    int64_t ring = rings_.RingOf(holder);
    if (ring < 0 || (!rings_.TellsGrant(uint32_t(ring), slot) &&
                     !rings_.region().HasGrant(uint32_t(ring), slot)))
      notes_.Note(LockEventKind::kGrant, l, holder, now);
  }
}

void LockService::TableAnswer(ClientHandle client) {
  if (!words_.on()) {
    Reply(client, kLockTable, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  Writer w;
  w.Header(kLockTable, KV_OK);
  std::string payload = w.data();
  AppendLockTableInfo({words_.TagOf(client), tokens_.generation(), words_.place()}, &payload);
  SendWithRegion(client, payload, words_.table().descriptor());
}

// A slot given goes on the session's list until it goes: past the table's budget
// none is given, and the session takes the name through the daemon.
void LockService::SlotAnswer(ClientHandle client, std::string_view name) {
  const bool room = TableBytes() + kGivenSlotBytes <= options_.table_budget;
  int64_t slot =
      room && words_.TagIfAny(client) != 0 ? words_.SlotFor(client, name, WordMayBeFree(name)) : -1;
  if (slot < 0) {
    Reply(client, kLockSlot, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  Writer w;
  w.Header(kLockSlot, KV_OK);
  w.U32(uint32_t(slot));
  methods_->SendMsg(client, &kLockServiceTarget, w.data().data(), uint32_t(w.data().size()));
}

}  // namespace kvipc
