#include "lock_module.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "free_memory.h"
#include "lock_protocol.h"
#include "lock_state.h"
#include "lock_table_shm.h"
#include "lock_words.h"
#include "mark_filter.h"
#include "process_ids.h"
#include "wire.h"

namespace kvipc {
namespace {

struct Waiter {
  ClientHandle client;
  uint64_t since_ns;
  bool shared;
};

// A holder that shares the lock with others: each has a grant of its own.
struct Reader {
  ClientHandle client;
  uint64_t since_ns;
  LockGrant grant;
};

struct Lock {
  const std::string* name = nullptr;  // the table's key
  ClientHandle owner = nullptr;       // the exclusive holder; null: free or shared
  uint64_t owner_since_ns = 0;
  LockGrant grant;  // tokens count up: they order a gone client's locks
  // Its shared holders, in grant order; never beside an owner.
  std::vector<Reader> readers;
  // Only while held: a free lock goes to its first waiter, with every shared
  // waiter right behind a shared first one. A shared acquire queues behind any
  // waiter, so a waiting writer is never passed by readers that came after it.
  std::deque<Waiter> waiters;
  // A holder went away holding it while others still held it shared: the next
  // grant hears KV_LOCK_ABANDONED (and the mark below follows if it goes free).
  bool dead_holder = false;
  // Its last owner went away holding it and nobody waited: the next owner is told.
  bool abandoned = false;
  std::list<Lock*>::iterator mark;  // its place in gMarks while abandoned
  // Its name is in gDropped, and an owner has been told of that abandonment since:
  // the next owner that finds it free hears KV_OK.
  bool told = false;
  std::list<Lock*>::iterator told_at;  // its place in gTold while told
  // Held when the previous daemon ended: kept for a reclaim with `grant` until the
  // grace ends. Free meanwhile, though waiters may queue.
  bool reserved = false;
};

// What one client holds and waits for, to answer "already held" and to clean up
// when it goes, each in constant time.
struct ClientLocks {
  std::unordered_set<Lock*> held;
  std::unordered_set<Lock*> waiting;
  bool told_full = false;  // its refusal at the table's budget was logged
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

const DaemonMethods* gMethods = nullptr;
// What the table costs, as the budget counts it: an entry beside its name (its
// node and bucket, and its place in a client's set), and each wait.
constexpr uint64_t kEntryBytes = 768;
constexpr uint64_t kWaitBytes = 96;
// Past this many bytes, a table that has shrunk to a quarter of its peak is
// rebuilt and the allocator's free memory given back.
constexpr uint64_t kGiveBackAbove = 16u << 20;
uint64_t gEntryBytes = 0;  // of every entry in gLocks
uint64_t gWaits = 0;
uint64_t gPeakBytes = 0;
LockModuleOptions gOptions;
// Only locks that are held, waited for, marked abandoned or told (below) are in the
// table: any other free entry goes at once. Only the list walks the table.
std::unordered_map<std::string, Lock, NameHash, std::equal_to<>> gLocks;
std::unordered_map<ClientHandle, ClientLocks> gClients;
// Abandoned marks of free locks, oldest first; past kMaxAbandonedMarks the oldest
// is dropped with its entry, and its name goes into gDropped, so that its next
// owner still hears KV_LOCK_ABANDONED. Locks told of such a name come after, in
// gTold, bounded the same way: a told entry forgotten only means its next owner
// hears "abandoned" once more.
std::list<Lock*> gMarks;
MarkFilter gDropped;
std::list<Lock*> gTold;
// This daemon's generation, and the last token it granted.
uint64_t gGeneration = 0;
uint64_t gLastToken = 0;
// The journal a daemon after this one reads, and the grace this one opened for
// the holders of the one before: until gGraceEndNs only reclaims take reserved
// locks (or, when its journal could not be read, any lock).
LockJournal gJournal;
uint64_t gGraceEndNs = 0;
bool gUnsure = false;
std::unordered_set<Lock*> gReserved;
bool gStopping = false;  // the daemon is stopping: its holders reclaim at the next
// Clients that asked for every event, and the events of this dispatch turn: the
// bodies of the frames to send them, each filled up to what one frame holds.
std::unordered_set<ClientHandle> gSubscribers;
std::unordered_set<ClientHandle> gConnectWatchers;  // subscribers that asked for connect events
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

void ReplyGrant(ClientHandle client, kvStatus status, const LockGrant& grant) {
  uint8_t header[kReplyHeaderSize] = {kLockAcquire, 0, 0, 0};
  PutU32(header + 4, status);
  std::string payload(reinterpret_cast<const char*>(header), sizeof(header));
  AppendLockGrant(grant, &payload);
  gMethods->SendMsg(client, &kLockServiceTarget, payload.data(), uint32_t(payload.size()));
}

// Every lock operation is an event: with tracing on it goes to the daemon's log
// (names shown with control bytes escaped: one event, one line), and with
// subscribers it joins this turn's batch for them. Without either it costs one
// test.
// Joins an event to this turn's batch for the subscribers.
void Batch(const LockEvent& e) {
  std::string event;
  AppendLockEvent(e, &event);
  const size_t room = gOptions.max_payload - kReplyHeaderSize - 4;  // header and count
  if (gBatch.empty() || gBatch.back().events.size() + event.size() > room) gBatch.emplace_back();
  gBatch.back().events += event;
  ++gBatch.back().count;
}

void Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns) {
  if (!gOptions.trace && gSubscribers.empty()) [[likely]]
    return;
  IPCClientInfo info{};
  gMethods->GetClientInfo(client, &info);
  if (!gSubscribers.empty())
    Batch({now_ns, kind, *l->name, info.clientId, info.processId, info.threadId,
           uint32_t(l->waiters.size())});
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
uint64_t TableBytes() {
  return gEntryBytes + gWaits * kWaitBytes;
}

// The entry of a name, made when it has none.
Lock* Entry(std::string_view name) {
  auto it = gLocks.find(name);
  if (it != gLocks.end()) return &it->second;
  it = gLocks.emplace(std::string(name), Lock{}).first;
  it->second.name = &it->first;
  gEntryBytes += kEntryBytes + name.size();
  gPeakBytes = std::max(gPeakBytes, TableBytes());
  return &it->second;
}

bool Held(const Lock* l) {
  return l->owner != nullptr || !l->readers.empty();
}

void AddWaiter(Lock* l, ClientHandle client, uint64_t now_ns, bool shared) {
  l->waiters.push_back({client, now_ns, shared});
  gClients[client].waiting.insert(l);
  ++gWaits;
  gPeakBytes = std::max(gPeakBytes, TableBytes());
}

Waiter TakeFirstWaiter(Lock* l) {
  Waiter next = l->waiters.front();
  l->waiters.pop_front();
  gClients[next.client].waiting.erase(l);
  --gWaits;
  return next;
}

void DropWait(Lock* l, ClientHandle client) {
  gWaits -= std::erase_if(l->waiters, [&](const Waiter& w) { return w.client == client; });
}

void DropIfFree(Lock* l) {
  if (Held(l) || !l->waiters.empty() || l->abandoned || l->told || l->reserved) return;
  gEntryBytes -= kEntryBytes + l->name->size();
  gLocks.erase(gLocks.find(*l->name));
}

void ClearMark(Lock* l) {
  if (!l->abandoned) return;
  gMarks.erase(l->mark);
  l->abandoned = false;
}

void ClearTold(Lock* l) {
  if (!l->told) return;
  gTold.erase(l->told_at);
  l->told = false;
}

void Mark(Lock* l) {
  ClearTold(l);
  l->abandoned = true;
  gMarks.push_back(l);
  l->mark = std::prev(gMarks.end());
  if (gMarks.size() <= gOptions.max_abandoned_marks) return;
  Lock* oldest = gMarks.front();
  gDropped.Add(*oldest->name);
  ClearMark(oldest);
  DropIfFree(oldest);
}

void Tell(Lock* l) {
  if (l->told) return;
  l->told = true;
  gTold.push_back(l);
  l->told_at = std::prev(gTold.end());
  if (gTold.size() <= gOptions.max_abandoned_marks) return;
  Lock* oldest = gTold.front();
  ClearTold(oldest);
  DropIfFree(oldest);
}

// What the next owner of a free lock hears: abandoned while it is marked, or while
// its name may be one whose mark was dropped and nobody has been told since.
kvStatus FreeGrantStatus(const Lock* l) {
  if (l->abandoned) return KV_LOCK_ABANDONED;
  return !l->told && gDropped.MayContain(*l->name) ? KV_LOCK_ABANDONED : KV_OK;
}

// Shared grants are not journalled: a daemon after this one has no record of
// them, so their holders' reclaims are not tried (the client counts them lost).
void Grant(Lock* l, ClientHandle client, kvStatus status, uint64_t now_ns, bool shared) {
  // Told once, that abandonment is no longer news to the owners after this one.
  if (status == KV_LOCK_ABANDONED && gDropped.MayContain(*l->name)) Tell(l);
  LockGrant grant{++gLastToken, gGeneration};
  if (shared) {
    l->readers.push_back({client, now_ns, grant});
  } else {
    l->owner = client;
    l->owner_since_ns = now_ns;
    l->grant = grant;
    gJournal.Granted(*l->name, l->grant);  // before the answer: a restart must know
  }
  gClients[client].held.insert(l);
  Note(status == KV_LOCK_ABANDONED ? LockEventKind::kGrantAbandoned : LockEventKind::kGrant, l,
       client, now_ns);
  ReplyGrant(client, status, grant);
}

// The lock is free, or held shared: its first waiters that may have it now get
// it, in arrival order (a shared first waiter brings every shared waiter right
// behind it). All of them hear KV_LOCK_ABANDONED when `abandoned` is, or a
// holder died since the last grant.
void GrantWaiters(Lock* l, bool abandoned, uint64_t now_ns) {
  const kvStatus status = abandoned || l->dead_holder ? KV_LOCK_ABANDONED : KV_OK;
  while (!l->waiters.empty() && l->owner == nullptr &&
         (l->readers.empty() || l->waiters.front().shared)) {
    Waiter next = TakeFirstWaiter(l);
    Grant(l, next.client, status, now_ns, next.shared);
    l->dead_holder = false;
  }
}

// The grant of `client`'s hold on l: it orders a gone client's locks.
uint64_t TokenOf(const Lock* l, ClientHandle client) {
  if (l->owner == client) return l->grant.token;
  for (const Reader& r : l->readers)
    if (r.client == client) return r.grant.token;
  return 0;
}

// A holder is gone or has given the lock back: when it was the last, the first
// waiters get it. A holder that went away marks the lock abandoned for the next
// grant, whether it held it alone or shared it. l may be gone afterwards.
void PassOn(Lock* l, ClientHandle holder, bool abandoned, uint64_t now_ns) {
  Note(abandoned ? LockEventKind::kAbandon : LockEventKind::kRelease, l, holder, now_ns);
  const bool shared = l->owner != holder;
  if (shared)
    std::erase_if(l->readers, [&](const Reader& r) { return r.client == holder; });
  else
    l->owner = nullptr;
  if (abandoned) l->dead_holder = true;
  if (!l->readers.empty()) return;
  if (l->waiters.empty()) {
    if (l->dead_holder) {
      l->dead_holder = false;
      gJournal.Abandoned(*l->name);
      Mark(l);
    } else {
      gJournal.Freed(*l->name);
      DropIfFree(l);
    }
    return;
  }
  // Its own clock reading: the gap from the release shows what a hand-over costs.
  GrantWaiters(l, false, NowNs());
}

// A waiter left the line: when it was a writer ahead of readers of a lock held
// shared, they may have it now.
void AfterLeaving(Lock* l, uint64_t now_ns) {
  if (l->owner == nullptr && !l->readers.empty() && !l->reserved) GrantWaiters(l, false, now_ns);
}

// ---- The shared lock table (lock_words.h, model/fast_path.pml). A word reads
// free only while this table has nothing to say about its name; anything the
// table must decide (an owner granted here, waiters, a mark, a reservation) keeps
// it SLOW, so that the next owner comes here.
LockWords gWords;

bool WordMayBeFree(std::string_view name) {
  if (gGraceEndNs != 0 && gUnsure) return false;
  auto it = gLocks.find(name);
  if (it == gLocks.end()) return !gDropped.MayContain(name);
  const Lock& l = it->second;
  return !Held(&l) && l.waiters.empty() && !l.reserved && !l.dead_holder &&
         FreeGrantStatus(&l) == KV_OK;
}

// The name is free in this table again: its word too, when nothing is to be told.
void FreeWord(std::string_view name) {
  int64_t slot = gWords.SlotOf(name);
  if (slot >= 0 && WordMayBeFree(name)) gWords.table().Exchange(uint32_t(slot), kWordFree);
}

// A session holds the lock through its word, now marked contended: its release
// comes here from now on, so this table records it as the owner. It holds it by
// the grant a fast acquire carries (token 0, this generation), which the journal
// keeps for a reclaim.
void Adopt(Lock* l, ClientHandle holder, uint64_t now_ns) {
  l->owner = holder;
  l->owner_since_ns = now_ns;
  l->grant = {0, gGeneration};
  gClients[holder].held.insert(l);
  gJournal.Granted(*l->name, l->grant);
}

// Before an acquire of a name with a slot is decided: a free word becomes SLOW;
// a live session's word is that session's lock (refused to a try; marked and
// adopted for a wait, so that its release comes here and the line is served in
// order); a gone session's tag or garbage is taken over as abandoned. Bounded
// whatever the word does. False when the acquire has been answered here.
bool TakeWord(ClientHandle client, Lock* l, uint32_t slot, bool wait, uint64_t now_ns) {
  LockTable& t = gWords.table();
  for (int tries = 0; tries < 64; ++tries) {
    uint64_t w = t.Word(slot);
    WordView v = ReadWord(w);
    if (v.kind == WordView::kSlow) return true;
    if (v.kind == WordView::kFree) {
      if (t.Swap(slot, w, kWordSlow)) return true;
      continue;
    }
    ClientHandle holder = v.kind == WordView::kHeld ? gWords.ClientOf(v.tag) : nullptr;
    if (holder == nullptr || (Held(l) && l->owner != holder)) break;
    if (holder == client) {
      Reply(client, kLockAcquire, LOCK_ERROR_ALREADY_HELD);
      return false;
    }
    if (!wait) {
      Note(LockEventKind::kBusy, l, client, now_ns);
      Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
      DropIfFree(l);
      return false;
    }
    if (t.MarkContended(slot) != v.tag) continue;
    if (!Held(l)) Adopt(l, holder, now_ns);
    return true;
  }
  // Nobody's word (a session gone, or garbage), or one that keeps changing: this
  // table takes it, and a lock nobody here holds was abandoned.
  t.Exchange(slot, kWordSlow);
  if (!Held(l) && !l->abandoned) {
    gJournal.Abandoned(*l->name);
    Mark(l);
  }
  return true;
}

// The observe flag follows the subscribers and --trace-locks: on, every held word
// is marked and its holder recorded here, so that every grant and release from then
// on is seen (docs/architecture.md).
void FollowObservers() {
  if (!gWords.on()) return;
  bool on = gOptions.trace || !gSubscribers.empty();
  LockTable& t = gWords.table();
  if (on == t.Observe()) return;
  t.SetObserve(on);
  if (!on) return;
  uint64_t now = NowNs();
  for (const auto& [slot, tag] : t.MarkAllHeld(gWords.used())) {
    ClientHandle holder = gWords.ClientOf(tag);
    if (holder == nullptr) continue;  // taken over at its next acquire
    Lock* l = Entry(gWords.NameOf(slot));
    if (Held(l)) continue;
    Adopt(l, holder, now);
    Note(LockEventKind::kGrant, l, holder, now);
  }
}

void TableAnswer(ClientHandle client) {
  if (!gWords.on()) {
    Reply(client, kLockTable, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  uint8_t header[kReplyHeaderSize] = {kLockTable, 0, 0, 0};
  PutU32(header + 4, KV_OK);
  std::string payload(reinterpret_cast<const char*>(header), sizeof(header));
  AppendLockTableInfo({gWords.TagOf(client), gGeneration, gWords.place()}, &payload);
  gMethods->SendMsg(client, &kLockServiceTarget, payload.data(), uint32_t(payload.size()));
}

void SlotAnswer(ClientHandle client, std::string_view name) {
  int64_t slot =
      gWords.TagIfAny(client) != 0 ? gWords.SlotFor(client, name, WordMayBeFree(name)) : -1;
  if (slot < 0) {
    Reply(client, kLockSlot, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  Writer w;
  w.Header(kLockSlot, KV_OK);
  w.U32(uint32_t(slot));
  gMethods->SendMsg(client, &kLockServiceTarget, w.data().data(), uint32_t(w.data().size()));
}

// The whole table is at its budget: this acquire would take more. Logged once per
// client, naming it.
void RefuseAtBudget(ClientHandle client, ClientLocks& mine) {
  if (!mine.told_full) {
    mine.told_full = true;
    IPCClientInfo info{};
    gMethods->GetClientInfo(client, &info);
    char line[200];
    snprintf(line, sizeof(line),
             "lock table at its budget (%llu of %llu bytes): refusing more to client %u (pid %u)",
             static_cast<unsigned long long>(TableBytes()),
             static_cast<unsigned long long>(gOptions.table_budget), info.clientId, info.processId);
    gMethods->LogMessage(line);
  }
  Reply(client, kLockAcquire, LOCK_ERROR_TOO_MANY);
}

void Acquire(ClientHandle client, std::string_view name, bool wait, bool shared) {
  ClientLocks& mine = gClients[client];
  auto it = gLocks.find(name);
  if (it != gLocks.end() && (mine.held.count(&it->second) || mine.waiting.count(&it->second))) {
    Reply(client, kLockAcquire, LOCK_ERROR_ALREADY_HELD);
    return;
  }
  if (mine.held.size() + mine.waiting.size() >= gOptions.max_locks_per_client) {
    Reply(client, kLockAcquire, LOCK_ERROR_TOO_MANY);
    return;
  }
  uint64_t cost = (it == gLocks.end() ? kEntryBytes + name.size() : 0) + (wait ? kWaitBytes : 0);
  if (TableBytes() + cost > gOptions.table_budget) {
    RefuseAtBudget(client, mine);
    return;
  }
  Lock* l = Entry(name);
  uint64_t now = NowNs();
  if (int64_t slot = gWords.SlotOf(name);
      slot >= 0 && !TakeWord(client, l, uint32_t(slot), wait, now))
    return;
  if (gGraceEndNs != 0 && (l->reserved || (gUnsure && !Held(l)))) {
    // Kept for its holder's reclaim until the grace ends: in line, or busy.
    if (wait) {
      AddWaiter(l, client, now, shared);
      Note(LockEventKind::kWait, l, client, now);
    } else {
      Note(LockEventKind::kBusy, l, client, now);
      Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
      DropIfFree(l);
    }
  } else if (!Held(l)) {
    kvStatus status = FreeGrantStatus(l);
    ClearMark(l);
    Grant(l, client, status, now, shared);
  } else if (shared && l->owner == nullptr && l->waiters.empty()) {
    // Beside the other readers; told if one of them died since the last grant.
    Grant(l, client, l->dead_holder ? KV_LOCK_ABANDONED : KV_OK, now, true);
    l->dead_holder = false;
  } else if (!wait) {
    Note(LockEventKind::kBusy, l, client, now);
    Reply(client, kLockAcquire, LOCK_ERROR_BUSY);
  } else {
    AddWaiter(l, client, now, shared);
    Note(LockEventKind::kWait, l, client, now);
  }
}

void Release(ClientHandle client, std::string_view name) {
  auto it = gLocks.find(name);
  if (it == gLocks.end() || gClients[client].held.erase(&it->second) == 0) {
    Reply(client, kLockRelease, LOCK_ERROR_NOT_OWNER);
    return;
  }
  Lock* l = &it->second;
  // A holder through its word that did not turn it over: this table takes it.
  if (int64_t slot = gWords.SlotOf(name); slot >= 0 && gWords.TagIfAny(client) != 0)
    gWords.table().TakeFrom(uint32_t(slot), gWords.TagIfAny(client));
  // The next owner's grant goes out first: its wake-up is what a handoff waits on.
  // The releaser's answer follows in the same turn, so whoever it tells next finds
  // the lock free or with its next owner.
  PassOn(l, client, false, NowNs());
  FreeWord(name);
  Reply(client, kLockRelease, KV_OK);
}

// A holder of the previous daemon asks for its lock back with its grant. Within
// the grace, a reserved lock with that very grant is its again, token and all;
// anything else is LOCK_ERROR_LOST: the daemon cannot tell that it was still
// this client's.
void Reclaim(ClientHandle client, std::string_view name, const LockGrant& grant) {
  ClientLocks& mine = gClients[client];
  auto it = gLocks.find(name);
  if (it != gLocks.end() && (mine.held.count(&it->second) || mine.waiting.count(&it->second))) {
    Reply(client, kLockReclaim, LOCK_ERROR_ALREADY_HELD);
    return;
  }
  if (mine.held.size() + mine.waiting.size() >= gOptions.max_locks_per_client) {
    Reply(client, kLockReclaim, LOCK_ERROR_TOO_MANY);
    return;
  }
  bool in_grace = gGraceEndNs != 0;
  Lock* l = it == gLocks.end() ? nullptr : &it->second;
  bool kept = in_grace && l != nullptr && l->reserved && l->grant.token == grant.token &&
              l->grant.generation == grant.generation;
  // Without a readable journal any free lock not yet reclaimed may be.
  bool unsure = in_grace && gUnsure && (l == nullptr || (!Held(l) && !l->reserved));
  if (!kept && !unsure) {
    Reply(client, kLockReclaim, LOCK_ERROR_LOST);
    return;
  }
  if (l == nullptr) l = Entry(name);
  gReserved.erase(l);
  l->reserved = false;
  ClearMark(l);
  l->owner = client;
  l->owner_since_ns = NowNs();
  l->grant = grant;
  gLastToken = std::max(gLastToken, grant.token);
  mine.held.insert(l);
  gJournal.Granted(*l->name, l->grant);
  Note(LockEventKind::kGrant, l, client, l->owner_since_ns);
  uint8_t header[kReplyHeaderSize] = {kLockReclaim, 0, 0, 0};
  PutU32(header + 4, KV_OK);
  std::string payload(reinterpret_cast<const char*>(header), sizeof(header));
  AppendLockGrant(grant, &payload);
  gMethods->SendMsg(client, &kLockServiceTarget, payload.data(), uint32_t(payload.size()));
}

// The grace is over: a reserved lock nobody reclaimed was held by a holder that
// went with the previous daemon, so it is abandoned; a lock waited for while the
// journal was unreadable may have been too. Each goes to its first waiter, or
// keeps the mark.
void EndGrace() {
  gGraceEndNs = 0;
  std::vector<Lock*> left(gReserved.begin(), gReserved.end());
  gReserved.clear();
  if (gUnsure) {
    for (auto& [name, l] : gLocks)
      if (!Held(&l) && !l.waiters.empty() && !l.reserved) left.push_back(&l);
  }
  gUnsure = false;
  std::sort(left.begin(), left.end(),
            [](const Lock* a, const Lock* b) { return a->grant.token < b->grant.token; });
  char line[160];
  snprintf(line, sizeof(line), "lock grace over: %zu lock(s) not reclaimed, passed on as abandoned",
           left.size());
  gMethods->LogMessage(line);
  uint64_t now = NowNs();
  for (Lock* l : left) {
    l->reserved = false;
    if (l->waiters.empty()) {
      gJournal.Abandoned(*l->name);
      Mark(l);
      continue;
    }
    GrantWaiters(l, true, now);
  }
}

// The table has shrunk to a quarter of its peak: its hash tables are rebuilt at
// their present size (the entries move with their nodes, so every pointer to them
// stays good) and what the allocator holds free goes back to the system.
void GiveBack() {
  decltype(gLocks) locks;
  locks.reserve(gLocks.size());
  while (!gLocks.empty()) locks.insert(gLocks.extract(gLocks.begin()));
  gLocks.swap(locks);
  decltype(gClients) clients;
  clients.reserve(gClients.size());
  while (!gClients.empty()) clients.insert(gClients.extract(gClients.begin()));
  gClients.swap(clients);
  for (auto& [client, mine] : gClients) {
    std::unordered_set<Lock*>(mine.held.begin(), mine.held.end()).swap(mine.held);
    std::unordered_set<Lock*>(mine.waiting.begin(), mine.waiting.end()).swap(mine.waiting);
  }
  gPeakBytes = TableBytes();
  GiveBackFreeMemory();
}

// What the journal would hold if written whole now.
LockState Snapshot() {
  LockState state;
  state.generation = gGeneration;
  state.last_token = gLastToken;
  for (const auto& [name, l] : gLocks)
    if (l.owner != nullptr || l.reserved) state.held.push_back({name, l.grant});
  for (const Lock* l : gMarks) state.abandoned.push_back(*l->name);
  state.filter = gDropped.Save();
  state.filter_count = gDropped.count();
  return state;
}

// Takes over what the previous daemon left: its holders' locks are reserved for
// their reclaims until the grace ends, its marks stay marks.
void TakeOver(const LockState& old) {
  gLastToken = old.last_token;
  if (!old.filter.empty()) gDropped.Load(old.filter, old.filter_count);
  for (const std::string& name : old.abandoned) Mark(Entry(name));
  for (const LockStateHeld& h : old.held) {
    Lock* l = Entry(h.name);
    ClearMark(l);
    l->reserved = true;
    l->grant = h.grant;
    gReserved.insert(l);
  }
  gUnsure = !old.readable;
  if (!gReserved.empty() || gUnsure) gGraceEndNs = NowNs() + uint64_t(gOptions.grace_ms) * 1000000;
  char line[200];
  snprintf(line, sizeof(line),
           "lock state of the previous daemon: %zu held, %zu abandoned%s; reclaims for %u ms",
           old.held.size(), old.abandoned.size(), old.readable ? "" : ", not all readable",
           gGraceEndNs != 0 ? gOptions.grace_ms : 0);
  gMethods->LogMessage(line);
}

void Cancel(ClientHandle client, std::string_view name) {
  auto it = gLocks.find(name);
  Lock* l = it == gLocks.end() ? nullptr : &it->second;
  ClientLocks& mine = gClients[client];
  if (l == nullptr || mine.waiting.erase(l) == 0) {
    Reply(client, kLockCancel, LOCK_ERROR_NOT_WAITING);
    return;
  }
  DropWait(l, client);
  uint64_t now = NowNs();
  Note(LockEventKind::kCancel, l, client, now);
  Reply(client, kLockCancel, KV_OK);
  AfterLeaving(l, now);
}

LockParty Party(ClientHandle client, uint64_t since_ns, uint64_t now_ns, bool shared,
                uint64_t token) {
  IPCClientInfo info{};
  gMethods->GetClientInfo(client, &info);
  return {info.clientId, info.processId, info.threadId, (now_ns - since_ns) / 1000000,
          shared,        token};
}

// The table in pieces that each fit a frame; every piece but the last carries
// kReplyMore. A lock whose waiters cannot all fit one piece lists those that do and
// says it was cut.
void List(ClientHandle client) {
  uint64_t now = NowNs();
  std::vector<LockInfo> locks;
  for (const auto& [name, l] : gLocks) {
    // Held, or kept for the reclaim of a previous daemon's holder (not held, with
    // the grant it waits for).
    if (!Held(&l) && !l.reserved) continue;
    LockInfo info{name, Held(&l), {}, {}, false, l.grant.token, l.grant.generation, {}};
    if (l.owner != nullptr) {
      info.holder = Party(l.owner, l.owner_since_ns, now, false, l.grant.token);
    } else if (!l.readers.empty()) {
      info.holder =
          Party(l.readers[0].client, l.readers[0].since_ns, now, true, l.readers[0].grant.token);
      info.token = l.readers[0].grant.token;
      info.generation = l.readers[0].grant.generation;
      for (size_t k = 1; k < l.readers.size(); ++k)
        info.more_holders.push_back(
            Party(l.readers[k].client, l.readers[k].since_ns, now, true, l.readers[k].grant.token));
    }
    for (const Waiter& w : l.waiters)
      info.waiters.push_back(Party(w.client, w.since_ns, now, w.shared, 0));
    locks.push_back(std::move(info));
  }
  // Holders through their words that nobody waits for: the word says who, this
  // table knows that session's pid and thread (not since when: shown as 0 ms).
  for (uint32_t slot = 0; gWords.on() && slot < gWords.used(); ++slot) {
    WordView v = ReadWord(gWords.table().Word(slot));
    ClientHandle holder = v.kind == WordView::kHeld ? gWords.ClientOf(v.tag) : nullptr;
    auto it = gLocks.find(gWords.NameOf(slot));
    if (holder == nullptr || (it != gLocks.end() && Held(&it->second))) continue;
    locks.push_back({gWords.NameOf(slot),
                     true,
                     Party(holder, now, now, false, 0),
                     {},
                     false,
                     0,
                     gGeneration,
                     {}});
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

// Drawn from the system's entropy and the clock, so that two daemons at one
// endpoint, one after the other, have different generations.
uint64_t NewGeneration() {
  std::random_device rd;
  uint64_t g = (uint64_t(rd()) << 32) ^ rd() ^ NowNs();
  return g != 0 ? g : 1;
}

void Init() {
  gGeneration = NewGeneration();
  gLastToken = 0;
  gGraceEndNs = 0;
  gUnsure = false;
  gStopping = false;
  if (gOptions.fast_path && !gOptions.table_socket.empty()) {
    std::string why;
    if (gWords.Start(LockTablePlace(gOptions.table_socket, gGeneration), gOptions.table_slots,
                     gGeneration, &why))
      FollowObservers();
    else
      gMethods->LogMessage(
          ("lock table not shared, every lock goes through the daemon: " + why).c_str());
  }
  if (gOptions.state_file.empty()) return;
  LockState old = LoadLockState(gOptions.state_file);
  if (old.found) TakeOver(old);
  std::string why;
  if (!gJournal.Start(gOptions.state_file, Snapshot(), &why))
    gMethods->LogMessage(("lock state not kept: " + why).c_str());
}

void Shutdown() {
  // What a daemon after this one needs: the locks still held (a stop with holders
  // left them to reclaim) and the marks.
  bool nothing = gMarks.empty() && gDropped.count() == 0;
  for (const auto& [name, l] : gLocks) nothing = nothing && l.owner == nullptr && !l.reserved;
  gJournal.Close(nothing);
  gReserved.clear();
  gGraceEndNs = 0;
  gLocks.clear();
  gEntryBytes = gWaits = gPeakBytes = 0;
  gClients.clear();
  gMarks.clear();
  gTold.clear();
  gDropped.Clear();
  gSubscribers.clear();
  gConnectWatchers.clear();
  gBatch.clear();
  gWords.Stop();
}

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
    if (p[1] & kSubscribeConnects) gConnectWatchers.insert(client);
    FollowObservers();
    Reply(client, kLockSubscribe, KV_OK);
    return;
  }
  if (op == kLockTable) {
    TableAnswer(client);
    return;
  }
  LockGrant grant;
  size_t name_at = kLockRequestHeaderSize;
  if (op == kLockReclaim) {
    if (len < kLockRequestHeaderSize + kLockGrantSize) {
      Reply(client, op, LOCK_ERROR_BAD_REQUEST);
      return;
    }
    grant = {GetU64(p + name_at), GetU64(p + name_at + 8)};
    name_at += kLockGrantSize;
  }
  std::string_view name(reinterpret_cast<const char*>(p + name_at), len - name_at);
  if (!IsValidLockName(name)) {
    Reply(client, op, LOCK_ERROR_BAD_NAME);
    return;
  }
  if (op == kLockAcquire)
    Acquire(client, name, (p[1] & kLockWait) != 0, (p[1] & kLockShared) != 0);
  else if (op == kLockReclaim)
    Reclaim(client, name, grant);
  else if (op == kLockRelease)
    Release(client, name);
  else if (op == kLockSlot)
    SlotAnswer(client, name);
  else
    Cancel(client, name);
}

void ClientUp(ClientHandle client) {
  gClients[client];
  // A subscriber that asks learns whose descendant each new client is (ipcctl
  // record follows its command by it); without one, a client costs nothing more.
  if (gConnectWatchers.empty()) [[likely]]
    return;
  IPCClientInfo info{};
  gMethods->GetClientInfo(client, &info);
  Batch({NowNs(), LockEventKind::kConnect, "", info.clientId, info.processId, info.threadId, 0,
         ProcessAncestors(info.processId)});
}

void ClientDown(ClientHandle client) {
  // A stopping daemon hands its holders' locks on to the next daemon (the
  // journal keeps them held), not to its own waiters, which go too.
  if (gStopping) return;
  auto it = gClients.find(client);
  if (it == gClients.end()) return;
  ClientLocks gone = std::move(it->second);
  gClients.erase(it);
  uint64_t now = NowNs();
  gConnectWatchers.erase(client);
  if (gSubscribers.erase(client) > 0) FollowObservers();
  // Its words, checked slot by slot among those it was given: each it held is
  // SLOW now. One recorded here goes on with the rest below; one nobody waited for
  // was abandoned.
  for (const std::string& name : gWords.TakeFrom(client)) {
    Lock* l = Entry(name);
    if (Held(l)) continue;
    Note(LockEventKind::kAbandon, l, client, now);
    gJournal.Abandoned(name);
    Mark(l);
  }
  for (Lock* l : gone.waiting) {
    DropWait(l, client);
    Note(LockEventKind::kDrop, l, client, now);
    AfterLeaving(l, now);
  }
  // In the order they were granted, so that the oldest marks are the first dropped.
  std::vector<Lock*> held(gone.held.begin(), gone.held.end());
  std::sort(held.begin(), held.end(),
            [&](const Lock* a, const Lock* b) { return TokenOf(a, client) < TokenOf(b, client); });
  for (Lock* l : held) PassOn(l, client, true, now);
}

constexpr ModuleMethods kMethods = {kIPCMethodsVersion, Init,     Shutdown,
                                    HandleMsg,          ClientUp, ClientDown};
constexpr ModuleEntry kEntries[1] = {{kLockServiceTarget, &kMethods}};

}  // namespace

void LockModule_Configure(const LockModuleOptions& options) {
  gOptions = options;
}

LockModuleStats LockModule_Stats() {
  return {gLocks.size(),    gMarks.size(),    gTold.size(), gDropped.count(),
          gReserved.size(), gGraceEndNs != 0, TableBytes()};
}

std::vector<LockHolder> LockModule_Holders() {
  std::vector<LockHolder> out;
  for (const auto& [client, mine] : gClients) {
    if (mine.held.empty()) continue;
    IPCClientInfo info{};
    gMethods->GetClientInfo(client, &info);
    out.push_back({info.clientId, info.processId, mine.held.size()});
  }
  std::sort(out.begin(), out.end(),
            [](const LockHolder& a, const LockHolder& b) { return a.client_id < b.client_id; });
  return out;
}

void LockModule_Stopping() {
  gStopping = true;
  gJournal.Flush();
}

int64_t LockModule_WaitMs(int64_t bound_ms) {
  if (gGraceEndNs == 0) return bound_ms;
  uint64_t now = NowNs();
  int64_t left = now >= gGraceEndNs ? 0 : int64_t((gGraceEndNs - now + 999999) / 1000000);
  return bound_ms < 0 ? left : std::min(bound_ms, left);
}

void LockModule_EndTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  if (gGraceEndNs != 0 && NowNs() >= gGraceEndNs) EndGrace();
  if (gPeakBytes > kGiveBackAbove && TableBytes() < gPeakBytes / 4) GiveBack();
  gJournal.Flush();
  if (gJournal.WantsRewrite()) gJournal.Rewrite(Snapshot());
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

uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries) {
  gMethods = daemonMethods;
  *entries = kEntries;
  return 1;
}

}  // namespace kvipc
