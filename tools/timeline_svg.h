#ifndef TOOLS_TIMELINE_SVG_H_
#define TOOLS_TIMELINE_SVG_H_

// A lock trace as a picture: one row per owner (a process's thread), time across;
// each wait a light bar and each hold a solid bar in its lock's colour; abandoned
// grants and timeouts marked; an axis in seconds, a legend of lock names and the
// run's summary as its title. A plain SVG file: no script, fonts or other files.
//
// It stays small for long traces: a bar is drawn from pixel to pixel, and bars of
// one row, kind and lock that touch once drawn so are merged, so a row holds at
// most one bar per pixel column and lock (100,000 events make well under 2 MB).

#include <string>

#include "lock_report.h"
#include "lock_trace.h"

namespace kvipc {

std::string TimelineSvg(const LockTrace& trace, const LockReport& report);

// The largest file TimelineSvg makes for a trace, about: what the tests hold it to.
constexpr size_t kTimelineSvgBound = 2u << 20;

}  // namespace kvipc

#endif  // TOOLS_TIMELINE_SVG_H_
