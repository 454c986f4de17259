#include <windows.h>

#include <chrono>
#include <cstdint>

#include "drovane.h"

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
