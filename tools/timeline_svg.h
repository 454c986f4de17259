#ifndef TOOLS_TIMELINE_SVG_H_
#define TOOLS_TIMELINE_SVG_H_

// A lock trace as a picture, time across, with a time axis at the top and the
// bottom and gridlines between.
//
// Few owners (a process's thread) get a row each: each wait a light bar and each
// hold a solid bar in its lock's colour. Past kTimelineOwnerRows owners the rows
// would be too thin to read, so they collapse into one lane per lock: each hold a
// bar in its owner's colour (neighbours always differ), the line of waiters as a
// shaded band below it. Every bar has one tooltip: who, how long it waited and
// held. Busy refusals, timeouts, owners gone holding the lock and grants told it
// was abandoned have marks of their own. Beside the timeline, per lock, the
// distribution of its wait times. A plain SVG file: no script, fonts or other
// files.
//
// It stays small for any trace: bars closer than a pixel merge (the tooltip then
// counts what it covers), and coarser still until at most kTimelineMaxBars bars
// and kTimelineMaxMarks marks are left; at most kTimelineLanes locks are drawn
// (the busiest), and names are cut in tooltips.

#include <memory>
#include <string>

#include "lock_report.h"
#include "lock_trace.h"

namespace kvipc {

constexpr size_t kTimelineOwnerRows = 60;
constexpr size_t kTimelineLanes = 40;
constexpr size_t kTimelineMaxBars = 6000;
constexpr size_t kTimelineMaxMarks = 3000;
// The largest file TimelineSvg makes, whatever the trace: what the tests hold it to.
constexpr size_t kTimelineSvgBound = 3u << 20;

// Takes the events of a trace one at a time, in order, keeping per owner and lock
// what can still be drawn (merged to the pixel as the run grows), not the events.
// One thread at a time.
class TimelineBuilder {
 public:
  TimelineBuilder();
  ~TimelineBuilder();
  void Add(const LockEvent& e);
  // The picture, titled with the report's summary; the builder is spent.
  std::string Svg(const LockReport& report);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string TimelineSvg(const LockTrace& trace, const LockReport& report);

}  // namespace kvipc

#endif  // TOOLS_TIMELINE_SVG_H_
