#ifndef IPC_EVENT_RING_H_
#define IPC_EVENT_RING_H_

// The sessions' event rings: while the daemon observes (a subscriber, --trace-locks:
// the lock table's observe flag), a session that takes or gives back a lock through
// its word records the grant or release in a ring of its own, which the daemon
// drains into its events, so that watching does not send the locks through the
// daemon. One region per daemon generation, made by the daemon, mapped by the
// sessions given a ring in it (ipc/internal/shared_mapping.h).
//
// Layout (little-endian, every field reached through atomics: a region written by
// other processes is a bad input, never a data race):
//   header, 4096 bytes: magic, version, entry size; ring count, entries per ring
//   rings, 64 KiB each: a 128-byte header (a line the session writes, the head:
//     entries written, shifted left once, bit 0 set while one is being begun;
//     a line the daemon writes, the tail: entries taken, and refused), then
//     kRingEntries entries of 16 bytes: the name's slot, the kind (grant,
//     release) and the state (pending, done, void) in one unit, the time (the
//     steady clock the daemon times its own events by) in the other.
//
// An entry is written pending before the word's compare-and-swap and made done or
// void after it, so that whoever sees the word changed finds the entry; the
// daemon holds back its own later events until a pending entry is settled, or
// one being begun is written, so that the events leave in time order. A grant is
// recorded only with room left for its release, so a recorded holder can always
// record its release. A full ring sends the call through the daemon instead.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kv_status.h"

namespace kvipc {

class SharedMapping;

constexpr uint32_t kRingEntries = 4088;
enum class RingEvent : uint8_t { kGrant = 1, kRelease = 2 };

// The time as the rings and the daemon's events keep it (a steady clock all
// processes share). Any thread.
uint64_t RingClockNs();

class EventRings {
 public:
  ~EventRings();
  EventRings(const EventRings&) = delete;
  EventRings& operator=(const EventRings&) = delete;

  // The daemon's side: a region named `place` (see SharedMapping) of `rings`
  // rings, all empty. Fails as SharedMapping::Create does, or
  // KV_ERROR_INVALID_ARG for 0 rings or more than 4096. Any thread.
  static kvStatus Create(const std::string& place, uint32_t rings, std::unique_ptr<EventRings>* out,
                         std::string* why = nullptr);
  // A session's side: maps the region whose descriptor (POSIX; -1 on Windows)
  // came with the daemon's answer, and checks its header against its size.
  // IPC_ERROR_PROTOCOL when it is not such a region; else fails as
  // SharedMapping::Open does. Any thread.
  static kvStatus Open(const std::string& place, int descriptor, std::unique_ptr<EventRings>* out,
                       std::string* why = nullptr);

  std::shared_ptr<const int> descriptor() const;
  uint32_t rings() const { return rings_; }

  // --- The daemon's side (one thread; each call bounded whatever a ring holds).
  struct Entry {
    uint32_t slot;
    RingEvent kind;
    uint64_t t_ns;
  };
  enum class Drained { kOk, kGarbage };
  // Takes the done entries of `ring` in order, up to the first pending one, and
  // passes each to `take` (void ones are skipped). *open_from_ns is then the
  // earliest time an entry the ring may still show can have (never 0): events at
  // or after it wait for a later drain. kGarbage: the ring holds what no session
  // writes (a head behind the tail or past the ring, an unknown kind or state, a
  // time past now or before the ring's last one); what came before it was taken,
  // the rest is not read. Out of range: kGarbage.
  Drained Drain(uint32_t ring, const std::function<void(const Entry&)>& take,
                uint64_t* open_from_ns);
  // Whether `ring` holds a grant of `slot` not yet taken (pending or done).
  bool HasGrant(uint32_t ring, uint32_t slot) const;
  // Empties `ring` and lets it be written: before it is given to a session.
  void Reset(uint32_t ring);
  // From now on its session writes nothing more into `ring` (it takes the
  // daemon's path instead).
  void Refuse(uint32_t ring);

  // --- A session's side.
  // The writer of `ring`; null when out of range. One thread at a time.
  class Writer;
  std::unique_ptr<Writer> WriterOf(uint32_t ring);

 private:
  EventRings(std::unique_ptr<SharedMapping> mapping, uint32_t rings);
  std::atomic_ref<uint64_t> RingUnit(uint32_t ring, int unit) const;
  std::atomic_ref<uint64_t> EntryUnit(uint32_t ring, uint64_t index, int unit) const;

  std::unique_ptr<SharedMapping> mapping_;
  uint64_t* base_;
  uint32_t rings_;
  // The daemon's own copies of each ring's tail and last time: what the region
  // says of them is never trusted.
  std::vector<uint64_t> tails_, last_ns_;
};

// A session's end of its ring (EventRings::WriterOf). One thread at a time.
class EventRings::Writer {
 public:
  // Records the start of a grant or release of `slot` through its word, pending,
  // with the time now; a grant only when room is left for the releases owed. False
  // when the ring has no room or was refused: the call takes the daemon's path.
  bool Begin(RingEvent kind, uint32_t slot);
  // The call begun happened (the word's swap took) or not. A release ends the
  // holding either way: one not done went through the daemon.
  void End(bool happened);
  // Whether the holding of `slot` was recorded, so that its release must be.
  bool Records(uint32_t slot) const {
    return std::find(recorded_.begin(), recorded_.end(), slot) != recorded_.end();
  }
  // The holding of `slot` ends unrecorded (the ring was refused meanwhile).
  void Forget(uint32_t slot);

 private:
  friend class EventRings;
  Writer(EventRings* rings, uint32_t ring);
  EventRings* rings_;
  uint32_t ring_;
  uint64_t head_;
  uint64_t owed_ = 0;  // recorded grants whose release is still to come
  // The slots of the recorded holdings (at most half a ring's entries): a few, as
  // a rule, so a list costs less than a set at every call.
  std::vector<uint32_t> recorded_;
  RingEvent open_kind_ = RingEvent::kGrant;
  uint32_t open_slot_ = 0;
};

}  // namespace kvipc

#endif  // IPC_EVENT_RING_H_
