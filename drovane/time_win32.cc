#include <windows.h>

#include <chrono>
#include <cstdint>

#include "drovane.h"

DVInterval DV_SecondsToInterval(uint32_t seconds) {
  uint64_t ms = uint64_t(seconds) * 1000u;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<DVInterval>(ms);
}

DVInterval DV_MillisecondsToInterval(uint32_t milliseconds) {
  return milliseconds;
}

void DV_Sleep(DVInterval interval) {
  // Sleep may wake a little early by the timer's tick: sleep again until the
  // monotonic clock has passed the deadline.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(interval);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (Clock::now() >= deadline) return;
    Sleep(static_cast<DWORD>(left.count() > 0 ? left.count() : 1));
  }
}
