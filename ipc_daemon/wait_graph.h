#ifndef IPC_DAEMON_WAIT_GRAPH_H_
#define IPC_DAEMON_WAIT_GRAPH_H_

// Who waits for whom among the lock service's clients, and the search that tells
// whether a new wait would close a cycle of waits (a deadlock: nobody in it can
// ever go on).
//
// A client that waits for a lock waits for the lock's holders (the one exclusive
// holder, or every shared one) and for the waiters ahead of it in line that are
// served before it (a run of shared waiters is served at once: those in its own
// run are not ahead of it). A client that others act for (a nested command's
// connection acting for the hold its parent has) keeps its locks until they are
// done, so it waits for each of them too.
//
// The search holds no state between calls: the table it looks at stays the lock
// module's, seen through WaitView. Dispatch thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kvipc {

using WaitClient = const void*;  // a client of the lock service
using WaitLock = const void*;    // one lock of its table

// The lock table as the search sees it. Each call appends to *out.
class WaitView {
 public:
  virtual ~WaitView() = default;
  // The locks a client waits for (none for one that waits for nothing).
  virtual void WaitsOf(WaitClient client, std::vector<WaitLock>* out) const = 0;
  // The clients acting for this one's holds.
  virtual void ActorsOf(WaitClient client, std::vector<WaitClient>* out) const = 0;
  // Who holds the lock now.
  virtual void HoldersOf(WaitLock lock, std::vector<WaitClient>* out) const = 0;
  // Its line, first waiter first, and how each asked.
  virtual size_t LineLength(WaitLock lock) const = 0;
  virtual WaitClient InLine(WaitLock lock, size_t place, bool* shared) const = 0;
};

// One step of a cycle: `client` waits for the next step's client, because it
// waits for `lock` (held or waited for ahead by that one), or, with lock null,
// because that one acts for its hold. The last step waits for the first.
struct WaitStep {
  WaitClient client = nullptr;
  WaitLock lock = nullptr;
};

// Whether `asker`, about to wait (`shared` or not) at the end of the line of `lock`, would
// close a cycle of waits: the cycle, starting with the asker, or empty. Each
// client met is looked at once and each line met walked once, so the search takes
// a step per client that holds, waits or is acted for among those it meets, and
// one per place in the lines it meets; *steps (when given) counts the clients
// looked at.
std::vector<WaitStep> FindWaitCycle(const WaitView& view, WaitClient asker, WaitLock lock,
                                    bool shared, size_t* steps = nullptr);

// The cycle in one line, for the refusal: "pid 10 (thread 11, client 3) waits for
// 'B' behind pid 20 (thread 21, client 4), which waits for 'A' behind pid 10
// (thread 11, client 3)"; a step through a client acting for a hold reads
// "which holds on for pid 30 (...) acting for it". `who` names a client as that,
// `name` shows a lock's name as it goes between the quotes.
std::string DescribeWaitCycle(const std::vector<WaitStep>& cycle,
                              const std::function<std::string(WaitClient)>& who,
                              const std::function<std::string(WaitLock)>& name);

}  // namespace kvipc

#endif  // IPC_DAEMON_WAIT_GRAPH_H_
