#include "wait_graph.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace kvipc {
namespace {

// What the search has taken from one lock: its holders once, and a prefix of its
// line (the waiters served before a place are a prefix of the line).
struct LockSeen {
  bool walked = false;
  size_t added = 0;
  // Where the run of each place starts (a shared waiter's run goes back over the
  // shared waiters right before it); the last entry is for a shared newcomer.
  std::vector<size_t> run_start;
  struct Place {
    size_t at;
    bool shared;
  };
  std::unordered_map<WaitClient, Place> place;  // of each waiter in the line
};

// Breadth first, so that the cycle named is among the shortest through the asker.
class Search {
 public:
  Search(const WaitView& view, WaitClient asker) : view_(view), asker_(asker) {}

  std::vector<WaitStep> Run(WaitLock lock, bool shared, size_t* steps) {
    bool found = Waits(asker_, lock, shared);
    size_t looked = 0;
    std::vector<WaitLock> waits;
    std::vector<WaitClient> actors;
    while (!found && !next_.empty()) {
      WaitClient client = next_.front();
      next_.pop_front();
      ++looked;
      waits.clear();
      view_.WaitsOf(client, &waits);
      for (WaitLock w : waits)
        if ((found = Waits(client, w, false))) break;
      if (found) break;
      actors.clear();
      view_.ActorsOf(client, &actors);
      for (WaitClient a : actors)
        if ((found = Reach(a, client, nullptr))) break;
    }
    if (steps != nullptr) *steps = looked;
    if (!found) return {};
    // Back from the client whose wait came round to the asker.
    std::vector<WaitStep> cycle{{last_, last_lock_}};
    for (WaitClient c = last_; c != asker_;) {
      const Came& came = came_.at(c);
      cycle.push_back({came.from, came.lock});
      c = came.from;
    }
    std::reverse(cycle.begin(), cycle.end());
    return cycle;
  }

 private:
  struct Came {
    WaitClient from;
    WaitLock lock;
  };

  // `to` is waited for by `from` (through `lock`, or acting for it): true when it
  // is the asker, which closes the cycle.
  bool Reach(WaitClient to, WaitClient from, WaitLock lock) {
    if (to == asker_) {
      last_ = from;
      last_lock_ = lock;
      return true;
    }
    if (came_.emplace(to, Came{from, lock}).second) next_.push_back(to);
    return false;
  }

  // The clients that `client`, waiting for `lock`, waits for: the asker at the
  // end of the line as it asks (`shared`), any other where the line has it.
  bool Waits(WaitClient client, WaitLock lock, bool shared) {
    LockSeen& seen = seen_[lock];
    const size_t length = view_.LineLength(lock);
    if (!seen.walked) {
      seen.walked = true;
      seen.run_start.resize(length + 1);
      bool before_shared = false;
      for (size_t p = 0; p <= length; ++p) {
        bool here = true;  // the newcomer's entry: a shared one's run
        if (p < length) seen.place.emplace(view_.InLine(lock, p, &here), LockSeen::Place{p, here});
        seen.run_start[p] = here && before_shared ? seen.run_start[p - 1] : p;
        before_shared = here;
      }
      holders_.clear();
      view_.HoldersOf(lock, &holders_);
      for (WaitClient h : holders_)
        if (Reach(h, client, lock)) return true;
    }
    size_t place = length;
    if (client != asker_) {
      auto it = seen.place.find(client);
      if (it == seen.place.end()) return false;  // not in that line after all
      place = it->second.at;
      shared = it->second.shared;
    }
    const size_t ahead = shared ? seen.run_start[place] : place;
    for (; seen.added < ahead; ++seen.added) {
      bool ignored = false;
      if (Reach(view_.InLine(lock, seen.added, &ignored), client, lock)) return true;
    }
    return false;
  }

  const WaitView& view_;
  const WaitClient asker_;
  std::unordered_map<WaitClient, Came> came_;  // each client met, and who met it
  std::unordered_map<WaitLock, LockSeen> seen_;
  std::deque<WaitClient> next_;
  std::vector<WaitClient> holders_;
  WaitClient last_ = nullptr;
  WaitLock last_lock_ = nullptr;
};

}  // namespace

std::vector<WaitStep> FindWaitCycle(const WaitView& view, WaitClient asker, WaitLock lock,
                                    bool shared, size_t* steps) {
  return Search(view, asker).Run(lock, shared, steps);
}

std::string DescribeWaitCycle(const std::vector<WaitStep>& cycle,
                              const std::function<std::string(WaitClient)>& who,
                              const std::function<std::string(WaitLock)>& name) {
  std::string out;
  for (size_t i = 0; i < cycle.size(); ++i) {
    const WaitStep& s = cycle[i];
    const std::string next = who(cycle[(i + 1) % cycle.size()].client);
    out += i == 0 ? who(s.client) : ", which";
    out += s.lock != nullptr ? " waits for '" + name(s.lock) + "' behind " + next
                             : " holds on for " + next + " acting for it";
  }
  return out;
}

}  // namespace kvipc
