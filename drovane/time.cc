// Intervals are milliseconds on every platform; only the sleep itself differs.

#include <cstdint>

#include "drovane.h"

DVInterval DV_SecondsToInterval(uint32_t seconds) {
  uint64_t ms = uint64_t(seconds) * 1000u;
  return ms > UINT32_MAX ? UINT32_MAX : static_cast<DVInterval>(ms);
}

DVInterval DV_MillisecondsToInterval(uint32_t milliseconds) {
  return milliseconds;
}
