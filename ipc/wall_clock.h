#ifndef IPC_WALL_CLOCK_H_
#define IPC_WALL_CLOCK_H_

#include <string>

namespace kvipc {

// The wall-clock time now, UTC, to the millisecond: "2026-12-22T07:10:00.123Z".
// For logs and traces a person reads; durations use the monotonic clock. Any
// thread.
std::string WallClockNow();

}  // namespace kvipc

#endif  // IPC_WALL_CLOCK_H_
