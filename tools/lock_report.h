#ifndef TOOLS_LOCK_REPORT_H_
#define TOOLS_LOCK_REPORT_H_

// Figures of a lock trace, per lock name and for the whole run, and two checks
// computed from the events alone: at most one owner of a name at any moment, and
// grants in the order of the waits (FIFO).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lock_trace.h"

namespace kvipc {

struct LockFigures {
  std::string name;
  size_t grants = 0;
  size_t waited = 0;               // grants that had to wait
  std::vector<uint64_t> waits_ns;  // per grant that waited
  std::vector<uint64_t> holds_ns;  // per hold that ended in the trace
  std::vector<uint64_t> gaps_ns;   // release (or abandon) to the next owner's grant
  size_t longest_queue = 0;
  size_t abandoned = 0;         // grants told the lock was abandoned, by an owner of the trace
  size_t abandoned_before = 0;  // ... by an owner gone before the trace began
  size_t held_before = 0;       // holds that began before the trace did and ended in it
  size_t cancels = 0;           // waits given up (timeouts)
  size_t busy = 0;              // no-wait acquires refused
  size_t deadlocks = 0;         // acquires refused: their wait would close a cycle of waits
  size_t open_holds = 0;        // held when the trace ends
  uint64_t held_ns = 0;         // time held in all
  bool one_owner = true;
  bool fifo = true;
  std::vector<std::string> problems;  // what broke a check, first ones only
};

struct LockReport {
  std::string shows;               // whose locks the trace holds (LockTraceScope); "": unsaid
  std::vector<LockFigures> locks;  // by name
  uint64_t wall_ns = 0;            // first event to last
  size_t grants = 0;
  bool one_owner = true;
  bool fifo = true;
};

// The report of events taken one at a time, in the trace's order: it keeps per
// lock its figures and its line of waiters, nothing per event besides the
// durations. Each event costs O(log n) in the lock's line and the number of
// names. One thread at a time.
class LockReportBuilder {
 public:
  LockReportBuilder();
  ~LockReportBuilder();
  void Add(const LockEvent& e);
  // The report of what was added; the builder is spent.
  LockReport Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

LockReport MakeLockReport(const LockTrace& trace);

// The table and the run's line, as ipcctl prints them.
std::string LockReportText(const LockReport& report);
// The same as one JSON object, times in seconds to the nanosecond.
std::string LockReportJson(const LockReport& report);
// The run's one line ("10.9 s, 50 grants, 4.6 grants/s, ..."), for titles.
std::string LockReportSummary(const LockReport& report);

// p-th percentile (0-100) of the values, nearest rank; 0 for none. Values in
// ascending order (as a finished report's are) are not copied.
uint64_t Percentile(const std::vector<uint64_t>& values, int p);
// A duration as a person reads it: "850 ns", "12.3 us", "4.5 ms", "1.02 s".
std::string DurationText(uint64_t ns);

}  // namespace kvipc

#endif  // TOOLS_LOCK_REPORT_H_
