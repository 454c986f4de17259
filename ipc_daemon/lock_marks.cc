/*
 * Moves locks between the marked, told and reserved lists and derives from them what a free lock's
 * next owner hears. Each change of a mark goes through Set, which keeps l->mark, l->mark_at and
 * the lists in step; Mark and Granting then trim their list to the bound. Names of marks trimmed
 * away live on in the filter, which FreeGrantStatus consults.
 */
#include "lock_marks.h"

#include <cstdio>
#include <cstdlib>

namespace kvipc {
namespace {

bool MayFollow(LockMark from, LockMark to) {
  switch (from) {
    case LockMark::kFree:
      return to != LockMark::kFree;
    case LockMark::kMarked:
      return to == LockMark::kFree || to == LockMark::kReserved;
    case LockMark::kTold:
    case LockMark::kReserved:
      return to == LockMark::kFree || to == LockMark::kMarked;
  }
  return false;
}

}  // namespace

const char* LockMarkWord(LockMark m) {
  switch (m) {
    case LockMark::kFree:
      return "free";
    case LockMark::kMarked:
      return "marked";
    case LockMark::kTold:
      return "told";
    case LockMark::kReserved:
      return "reserved";
  }
  return "?";
}

std::list<Lock*>* LockMarks::ListOf(LockMark mark) {
  switch (mark) {
    case LockMark::kMarked:
      return &marked_;
    case LockMark::kTold:
      return &told_;
    case LockMark::kReserved:
      return &reserved_;
    case LockMark::kFree:
      break;
  }
  return nullptr;
}

void LockMarks::Set(Lock* l, LockMark to) {
  const bool needs_free = to == LockMark::kMarked || to == LockMark::kReserved;
  if (!MayFollow(l->mark, to) || (needs_free && l->held())) {
    fprintf(stderr, "lock table fault: lock '%s' %s, %s, cannot become %s\n", l->name->c_str(),
            LockMarkWord(l->mark), l->held() ? "held" : "not held", LockMarkWord(to));
    std::abort();
  }
  // The old place is erased first, since mark_at is an iterator into the old list and is
  // overwritten below.
  if (std::list<Lock*>* from = ListOf(l->mark)) from->erase(l->mark_at);
  l->mark = to;
  if (std::list<Lock*>* list = ListOf(to)) l->mark_at = list->insert(list->end(), l);
}

void LockMarks::Trim(std::list<Lock*>* list) {
  // One removal is enough, as each caller has just added at most one lock. With a bound of 2, a
  // third mark pushes out the first.
  if (list->size() <= bound_) return;
  Lock* oldest = list->front();
  // The name must be added before DropIfFree, which may destroy it. Told locks skip this, as their
  // names were found in the filter already.
  if (list == &marked_) dropped_.Add(*oldest->name);
  Set(oldest, LockMark::kFree);
  entries_->DropIfFree(oldest);
}

void LockMarks::Mark(Lock* l) {
  // With a bound of 0 the lock trimmed is l itself, so l may be gone on return.
  Set(l, LockMark::kMarked);
  Trim(&marked_);
}

void LockMarks::Granting(Lock* l, kvStatus status) {
  // Goes first because Set does not allow marked to become told: a marked lock whose name is also
  // in the filter has to pass through free.
  if (l->mark == LockMark::kMarked) Set(l, LockMark::kFree);
  // Told once, that abandonment is no longer news to the owners after this one.
  if (status == KV_LOCK_ABANDONED && l->mark == LockMark::kFree && dropped_.MayContain(*l->name)) {
    Set(l, LockMark::kTold);
    Trim(&told_);
  }
}

kvStatus LockMarks::FreeGrantStatus(const Lock* l) const {
  if (l->mark == LockMark::kMarked) return KV_LOCK_ABANDONED;
  return l->mark != LockMark::kTold && dropped_.MayContain(*l->name) ? KV_LOCK_ABANDONED : KV_OK;
}

void LockMarks::Clear() {
  marked_.clear();
  told_.clear();
  reserved_.clear();
  dropped_.Clear();
}

}  // namespace kvipc
