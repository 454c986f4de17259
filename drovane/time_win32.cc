#include <windows.h>

#include <cstdint>

#include "drovane.h"

DVInterval DV_SecondsToInterval(uint32_t seconds) {
  uint64_t ms = uint64_t(seconds) * 1000u;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<DVInterval>(ms);
}

DVInterval DV_MillisecondsToInterval(uint32_t milliseconds) { return milliseconds; }

void DV_Sleep(DVInterval interval) {
  // Sleep may wake a little early by the timer's tick: sleep again until the
  // performance counter has passed the deadline.
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  const LONGLONG deadline = now.QuadPart + LONGLONG(interval) * frequency.QuadPart / 1000;
  while (true) {
    QueryPerformanceCounter(&now);
    if (now.QuadPart >= deadline) return;
    LONGLONG left_ms = (deadline - now.QuadPart) * 1000 / frequency.QuadPart;
    Sleep(static_cast<DWORD>(left_ms > 0 ? left_ms : 1));
  }
}
