#ifndef IPC_DAEMON_LOCK_MARKS_H_
#define IPC_DAEMON_LOCK_MARKS_H_

// What free locks' next owners are to hear (lock_entry.h's LockMark), bounded:
// the marked locks, oldest first; past the bound the oldest mark is dropped with
// its entry, and its name goes into the filter, so that its next owner still hears
// KV_LOCK_ABANDONED. Locks told of such a name come after, in the told list,
// bounded the same way: a told entry forgotten only means its next owner hears
// "abandoned" once more. And the reserved locks of the previous daemon. Dispatch
// thread only.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string_view>

#include "lock_entries.h"
#include "mark_filter.h"

namespace kvipc {

// "free", "marked", "told" or "reserved". Pure.
const char* LockMarkWord(LockMark mark);

class LockMarks {
 public:
  explicit LockMarks(LockEntries* entries) : entries_(entries) {}
  void set_bound(size_t max_marks) { bound_ = max_marks; }

  // The one change of a lock's mark. What may follow what:
  //   free     -> marked, told, reserved
  //   marked   -> free, reserved
  //   told     -> free, marked
  //   reserved -> free, marked
  // and a lock becomes marked or reserved only while nobody holds it. Anything
  // else is a fault of the caller: the daemon logs it and aborts rather than go
  // on with a table it cannot trust.
  void Set(Lock* l, LockMark to);

  // Marks a free lock abandoned (told or not); past the bound the oldest mark goes
  // into the filter, and its entry with it when nothing else refers to it.
  void Mark(Lock* l);
  // l is being granted with `status`: a mark is spent, and an owner told of a name
  // in the filter makes it told (past the bound the oldest told entry goes).
  void Granting(Lock* l, kvStatus status);
  // What the next owner of a free lock hears: abandoned while it is marked, or
  // while its name may be one whose mark was dropped and nobody has been told since.
  kvStatus FreeGrantStatus(const Lock* l) const;

  const std::list<Lock*>& marked() const { return marked_; }
  const std::list<Lock*>& reserved() const { return reserved_; }
  size_t told() const { return told_.size(); }
  MarkFilter& dropped() { return dropped_; }
  const MarkFilter& dropped() const { return dropped_; }

  void Clear();

 private:
  std::list<Lock*>* ListOf(LockMark mark);
  // Past the bound: the list's oldest lock goes free, and its entry when nothing
  // else refers to it.
  void Trim(std::list<Lock*>* list);

  LockEntries* entries_;
  size_t bound_ = 0;
  std::list<Lock*> marked_;
  std::list<Lock*> told_;
  std::list<Lock*> reserved_;
  MarkFilter dropped_;
};

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_MARKS_H_
