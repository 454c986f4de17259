#ifndef IPC_LOCK_TABLE_SHM_H_
#define IPC_LOCK_TABLE_SHM_H_

// The shared lock table: one region per daemon generation, mapped by the daemon
// and by every session, holding a lock word per name so that an uncontended
// acquire or release is one compare-and-swap, with no message and no system call.
//
// Layout (little-endian, every field reached through atomics, so that a process
// writing garbage into it is a bad input, never a data race):
//   header, 64 bytes: magic, version, slot size, slot count, the daemon's pid, the
//                     generation, the observe flag (on: record fast grants and
//                     releases in an event ring, or take the daemon's path), the
//                     daemon's life word
//                     (ipc/internal/daemon_life.h)
//   slots, 128 bytes each: the lock word; the token of the name's last grant
//                     (fast or not); the name's check (a 64-bit hash of the
//                     whole name, its length and its first 46 bytes); the rest
//                     zero
//
// The lock word (64 bits: one compare-and-swap on 32-bit x86 too, cmpxchg8b or
// InterlockedCompareExchange64):
//   0                       free: a session may take it with one swap
//   1                       HANDED: free, but contended (someone was in line
//                           lately, or a holder released and the daemon has not
//                           handed it on yet): only the daemon grants it, to the
//                           first in its line
//   2                       SLOW: the daemon's table decides who holds it
//   session<<32 | secret<<2 [| 1]
//                           held by that session (number never 0), the secret (30
//                           bits, never 0) the daemon gave it; bit 0 marks it
//                           contended: the daemon has a line or granted it itself,
//                           so the holder's release leaves HANDED and tells the
//                           daemon without waiting for an answer
// Anything else is garbage, which the daemon takes over as an abandoned lock.
//
// The token: whoever grants the word advances the slot's token while it holds it
// (a session right after its swap, the daemon with its grant), so tokens grow
// strictly per name across both paths; the daemon sets the slot's floor when it
// gives the slot to a name (lock_tokens.h).
//
// The region's size is fixed for good (ipc/internal/shared_mapping.h), and a
// session checks the life word at each fast acquire and release, so a table whose
// daemon has gone is never used. What any process of the same user can still do
// by writing into the table is in docs/architecture.md ("What a process of the
// same user can do to the table"): each held word shows its holder's tag, so the
// secret keeps out mistakes, not a writer that means harm.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kv_status.h"

namespace kvipc {

class LifeMark;
class LifeWatch;
class SharedMapping;

constexpr uint64_t kWordFree = 0;
constexpr uint64_t kWordHanded = 1;
constexpr uint64_t kWordSlow = 2;
constexpr uint64_t kWordContended = 1;
constexpr uint32_t kTableSlotSize = 128;
constexpr uint32_t kTableHeaderSize = 64;
constexpr size_t kSlotNameHead = 46;

// The tag of a session: what its words hold while it holds them. secret must be
// nonzero and fit 30 bits, session nonzero. Any thread.
constexpr uint64_t MakeTag(uint32_t session, uint32_t secret) {
  return (uint64_t(session) << 32) | (uint64_t(secret & 0x3FFFFFFFu) << 2);
}

// A lock word as the daemon reads it.
struct WordView {
  enum Kind { kFree, kHanded, kSlow, kHeld, kGarbage } kind;
  uint64_t tag;    // kHeld: the holder's tag, the contended bit cleared
  bool contended;  // kHeld: someone is queued
};
WordView ReadWord(uint64_t word);

// The name's check kept in its slot: FNV-1a over the whole name.
uint64_t NameHash(std::string_view name);

// The name of the table of a generation of the daemon at `socket`: on POSIX
// "kvipc-table-<generation>", which only the descriptor's listing shows (the table
// is in no folder); on Windows the mapping "Local\kvipc-table-<hash of the socket
// path>-<generation>". Any thread.
std::string LockTablePlace(const std::string& socket, uint64_t generation);

// Removes the files "<socket>.table-*" beside the socket that daemons of earlier
// builds left (their tables were files there). Nothing on Windows. Any thread.
void RemoveOldTableFiles(const std::string& socket);

class LockTable {
 public:
  ~LockTable();
  LockTable(const LockTable&) = delete;
  LockTable& operator=(const LockTable&) = delete;

  // The daemon's side: makes the table of a generation named `place` (see
  // SharedMapping) with room for at least `slots` names (the region is whole 4 KiB
  // pages, all of it slots), all free, the observe flag off, the life word this
  // process's until the table is destroyed. Fails as SharedMapping::Create and
  // LifeMark::Start do, or KV_ERROR_INVALID_ARG for 0 slots or a region past
  // 2 GiB. Any thread.
  static kvStatus Create(const std::string& place, uint32_t slots, uint64_t generation,
                         std::unique_ptr<LockTable>* out, std::string* why = nullptr);

  // A session's side: maps the table `place` whose descriptor (POSIX; -1 on
  // Windows) came with the daemon's answer, and checks its header against the
  // region's size. IPC_ERROR_PROTOCOL when the header is not a table's (wrong
  // magic, version or slot size, more slots than the region holds);
  // KV_ERROR_NOT_AVAILABLE when its daemon has gone already; else fails as
  // SharedMapping::Open does. Any thread.
  static kvStatus Open(const std::string& place, int descriptor, std::unique_ptr<LockTable>* out,
                       std::string* why = nullptr);

  // What a session needs besides the name to map it (SharedMapping::descriptor).
  std::shared_ptr<const int> descriptor() const;

  uint32_t slots() const { return slots_; }  // fixed when made or opened, never re-read
  uint64_t generation() const { return generation_; }

  // --- The sessions' fast path (any thread; a slot out of range is never taken).
  enum class Acquired { kYes, kNotFree, kObserved, kGone };
  // FREE -> tag in one compare-and-swap; on kYes *token is the grant's token, the
  // slot's advanced by one (token may be null). kNotFree: the word is anything else, take
  // the daemon's path. kObserved: the observe flag is on (seen before, or after the
  // swap and the swap undone): take the daemon's path. kYes also when the flag came
  // on but the word was marked meanwhile: the daemon has seen this holder. kGone:
  // the life word, read after the swap, says the daemon has gone (the swap undone);
  // this table must not be used again (its daemon's connection is dead too).
  // recorded: the caller records this acquire in its event ring (event_ring.h),
  // so the observe flag is not looked at.
  Acquired FastAcquire(uint32_t slot, uint64_t tag, bool recorded = false,
                       uint64_t* token = nullptr);
  enum class Released { kYes, kTurnedOver, kNotMine, kGone };
  // tag -> FREE in one compare-and-swap. kTurnedOver: the word was marked
  // contended and is now HANDED: released all the same (any acquire, try or
  // listing from now on sees it free); the caller tells the daemon, which hands
  // it on, and need not wait for an answer. kNotMine: the word is not this tag's (written over);
  // tell the daemon. kGone: the daemon has gone (seen before the swap, the word left as it was):
  // the lock is as its next daemon decides.
  Released FastRelease(uint32_t slot, uint64_t tag);
  // Whether the daemon that made the table lives, as its life word says (always
  // true on the daemon's own side). Any thread.
  bool DaemonAlive() const;
  // Whether `slot` is the slot of `name`, by its check. Any thread.
  bool SlotIs(uint32_t slot, std::string_view name) const;

  // --- The daemon's side (its dispatch thread; each call bounded whatever the
  // table holds).
  // Gives `slot` to `name`: its check written, the word freed, its token `floor`.
  // KV_ERROR_INVALID_ARG when slot is out of range.
  kvStatus AssignSlot(uint32_t slot, std::string_view name, uint64_t floor = 0);
  // The word now; kWordSlow for a slot out of range. Any thread.
  uint64_t Word(uint32_t slot) const;
  // The token of the slot's last grant (0 out of range). Any thread.
  uint64_t Token(uint32_t slot) const;
  // The token of a grant the daemon makes while it decides the word: the slot's,
  // advanced by one.
  uint64_t NextToken(uint32_t slot);
  // The slot's token is at least `token` from now on.
  void RaiseToken(uint32_t slot, uint64_t token);
  // Compare-and-swap of one word; false when it did not hold `expected`, or slot is
  // out of range.
  bool Swap(uint32_t slot, uint64_t expected, uint64_t desired);
  // Sets the word whatever it holds; returns what it held (kWordSlow out of range).
  uint64_t Exchange(uint32_t slot, uint64_t desired);
  // Takes the word from the session of `tag` when it holds it (marked or not):
  // the word becomes SLOW. Returns whether it held it.
  bool TakeFrom(uint32_t slot, uint64_t tag);
  // Marks a held word contended so that its release comes through the daemon.
  // Returns the holder's tag, or 0 when the word is not held (free, SLOW, garbage).
  // A word that keeps changing under it past a bound is left as found.
  uint64_t MarkContended(uint32_t slot);
  void SetObserve(bool on);
  bool Observe() const;

  // Marks every held word among the first `used` slots contended, as the observe
  // flag comes on: returns (slot, tag) of each, so that the daemon knows them.
  std::vector<std::pair<uint32_t, uint64_t>> MarkAllHeld(uint32_t used);

 private:
  LockTable(std::unique_ptr<SharedMapping> mapping, uint32_t slots, uint64_t generation);
  uint32_t* LifeWord() const;
  std::atomic_ref<uint64_t> WordRef(uint32_t slot) const;
  std::atomic_ref<uint64_t> Unit(uint32_t slot, int unit) const;

  std::unique_ptr<SharedMapping> mapping_;
  uint64_t* base_;  // the region as 64-bit units
  uint32_t slots_;
  uint64_t generation_;
  // One of the two: the daemon marks the life word, a session watches it. After
  // mapping_, so that the word is still mapped when the mark says "gone".
  std::unique_ptr<LifeMark> mark_;
  std::unique_ptr<LifeWatch> watch_;
};

}  // namespace kvipc

#endif  // IPC_LOCK_TABLE_SHM_H_
