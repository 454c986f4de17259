#include "wait_graph.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace kvipc {
namespace {

// What the search has taken from one lock: its holders once, and a prefix of its
// line (the waiters served before a place are a prefix of the line).
struct LockSeen {
  bool holders = false;
  size_t added = 0;
  // Where the run of each place starts (a shared waiter's run goes back over the
  // shared waiters right before it); the last entry is for a shared newcomer.
  std::vector<size_t> run_start;
};

// Breadth first, so that the cycle named is among the shortest through the asker.
class Search {
 public:
  Search(const WaitView& view, WaitClient asker) : view_(view), asker_(asker) {}

  std::vector<WaitStep> Run(const WaitPlace& wait, size_t* steps) {
    bool found = Waits(asker_, wait);
    size_t looked = 0;
    std::vector<WaitPlace> waits;
    std::vector<WaitClient> actors;
    while (!found && !next_.empty()) {
      WaitClient client = next_.front();
      next_.pop_front();
      ++looked;
      waits.clear();
      view_.WaitsOf(client, &waits);
      for (const WaitPlace& w : waits)
        if ((found = Waits(client, w))) break;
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

  // The clients that `client`, waiting at `w`, waits for.
  bool Waits(WaitClient client, const WaitPlace& w) {
    LockSeen& seen = seen_[w.lock];
    const size_t length = view_.LineLength(w.lock);
    if (seen.run_start.empty()) {
      seen.run_start.resize(length + 1);
      bool before_shared = false;
      for (size_t p = 0; p <= length; ++p) {
        bool shared = true;  // the newcomer's entry
        if (p < length) view_.InLine(w.lock, p, &shared);
        seen.run_start[p] = shared && before_shared ? seen.run_start[p - 1] : p;
        before_shared = shared;
      }
    }
    if (!seen.holders) {
      seen.holders = true;
      holders_.clear();
      view_.HoldersOf(w.lock, &holders_);
      for (WaitClient h : holders_)
        if (Reach(h, client, w.lock)) return true;
    }
    size_t place = std::min(w.place, length);
    size_t ahead = w.shared ? seen.run_start[place] : place;
    for (; seen.added < ahead; ++seen.added) {
      bool shared = false;
      if (Reach(view_.InLine(w.lock, seen.added, &shared), client, w.lock)) return true;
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

std::vector<WaitStep> FindWaitCycle(const WaitView& view, WaitClient asker, const WaitPlace& wait,
                                    size_t* steps) {
  return Search(view, asker).Run(wait, steps);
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
