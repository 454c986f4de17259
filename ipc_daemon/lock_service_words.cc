// The lock service's side of the shared lock table (lock_words.h,
// model/fast_path.pml). A word reads free only while the service's table has
// nothing to say about its name; anything it must decide (an owner granted here,
// waiters, a mark, a reservation) keeps it SLOW, so that the next owner comes here.

#include "lock_service.h"
#include "wire.h"

namespace kvipc {

bool LockService::WordMayBeFree(std::string_view name) {
  if (AnyNameMayBeHeld()) return false;
  const Lock* l = entries_.Find(name);
  if (l == nullptr) return !marks_.dropped().MayContain(name);
  return !l->held() && l->waiters.empty() && l->mark != LockMark::kReserved && !l->dead_holder &&
         marks_.FreeGrantStatus(l) == KV_OK;
}

// The name is free in this table again: its word too, when nothing is to be told,
// and left HANDED while its line was seen lately (lock_words.h: Lined).
void LockService::FreeWord(std::string_view name) {
  int64_t slot = words_.SlotOf(name);
  if (slot >= 0 && WordMayBeFree(name))
    words_.table().Exchange(uint32_t(slot),
                            words_.Busy(uint32_t(slot), LockClockNs()) ? kWordHanded : kWordFree);
}

// The word of a name this table grants to `owner` with `token`: the owner's tag,
// marked contended, when it is an exclusive owner through the table (its release
// then leaves the word HANDED and tells this service, without waiting); SLOW
// otherwise. The slot's token is at least the grant's from now on.
void LockService::WordFor(const Lock* l, ClientHandle owner, bool shared, uint64_t token) {
  int64_t slot = words_.SlotOf(*l->name);
  if (slot < 0) return;
  LockTable& t = words_.table();
  t.RaiseToken(uint32_t(slot), token);
  uint64_t tag = shared ? 0 : words_.TagIfAny(owner);
  t.Exchange(uint32_t(slot), tag != 0 ? tag | kWordContended : kWordSlow);
}

// The token of this table's next grant of l: the slot's, advanced, so that tokens
// grow per name across both paths; the service's own count for a name without one.
LockGrant LockService::NextGrant(const Lock* l) {
  int64_t slot = words_.SlotOf(*l->name);
  if (slot < 0) return tokens_.Next();
  return {words_.table().NextToken(uint32_t(slot)), tokens_.generation()};
}

// The word says that the owner this table records released it (HANDED): that
// release happens here, and the lock goes to the first in line, whose tag goes into
// the word. Nothing when the word says otherwise: the word is the truth, so a
// notice that comes late, or twice, changes nothing.
void LockService::HandOn(std::string_view name) {
  int64_t slot = words_.SlotOf(name);
  if (slot < 0 || words_.table().Word(uint32_t(slot)) != kWordHanded) return;
  Lock* l = entries_.Find(name);
  ClientHandle holder = l != nullptr ? l->owner : nullptr;
  if (holder == nullptr || words_.TagIfAny(holder) == 0) return;
  const std::string& key = words_.NameOf(uint32_t(slot));  // outlives l
  uint64_t now = LockClockNs();
  if (!l->waiters.empty()) words_.Lined(uint32_t(slot), now);
  entries_.TakeOut(holder, key, true);
  PassOn(l, holder, false, now);
  FreeWord(key);
}

// HANDED words whose line has been empty for a while become free: a session may
// take them itself again.
void LockService::QuietWords(uint64_t now_ns) {
  if (!words_.on()) return;
  for (uint32_t slot : words_.TakeQuiet(now_ns))
    if (WordMayBeFree(words_.NameOf(slot))) words_.table().Swap(slot, kWordHanded, kWordFree);
}

// A session holds the lock through its word, now marked contended: its release
// comes here from now on, so this table records it as the owner. It holds it by
// the grant its swap drew (the slot's token, this generation), which the journal
// keeps for a reclaim.
void LockService::Adopt(Lock* l, ClientHandle holder, uint64_t now_ns) {
  l->owner = holder;
  l->owner_since_ns = now_ns;
  // The token its swap advanced (the one before, when the daemon marked the word
  // between the holder's swap and its advance).
  l->grant = {words_.table().Token(uint32_t(words_.SlotOf(*l->name))), tokens_.generation()};
  entries_.Of(holder).held.insert(l);
  // Answered to nobody: should the journal not take it, the holder's session is
  // in it all the same, so a later daemon takes its reclaim as the session's.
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
    // HANDED while this table records an owner: that owner released it since
    // HandOn looked, and its notice, or its end, hands it on in order; the word
    // stays HANDED until then.
    if (v.kind == WordView::kHanded && l->held()) return true;
    // HANDED with no owner here (HandOn ran first): free for this table to grant.
    if (v.kind == WordView::kFree || v.kind == WordView::kHanded) {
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

// The session's key goes into the journal before the table's answer, once per
// session: a daemon after this one then waits for it to come back, so no lock it
// takes through the table is handed out meanwhile.
void LockService::TableAnswer(ClientHandle client, uint64_t key) {
  if (!words_.on()) {
    Reply(client, kLockTable, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  if (!returns_.Known(client)) {
    if (KV_FAILED(journal_.Joined(key))) {
      Reply(client, kLockTable, LOCK_ERROR_NOT_KEPT);
      return;
    }
    returns_.Join(client, key);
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
  int64_t slot = room && words_.TagIfAny(client) != 0
                     ? words_.SlotFor(client, name, WordMayBeFree(name), tokens_.last())
                     : -1;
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
