#ifndef IPC_WALL_CLOCK_H_
#define IPC_WALL_CLOCK_H_

#include <cstdint>
#include <string>

namespace kvipc {

// The wall-clock time now, UTC, to the millisecond: "2026-12-22T07:10:00.123Z".
// For logs and traces a person reads; durations use the monotonic clock. Any
// thread.
std::string WallClockNow();
// The same form of a time given as milliseconds since 1970-01-01 UTC. Any thread.
std::string WallClockText(int64_t unix_ms);
// The wall-clock time now as milliseconds since 1970-01-01 UTC. Any thread.
int64_t WallClockMs();

}  // namespace kvipc

#endif  // IPC_WALL_CLOCK_H_
