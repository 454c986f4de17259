#include "wall_clock.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace kvipc {

int64_t WallClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string WallClockNow() {
  return WallClockText(WallClockMs());
}

std::string WallClockText(int64_t ms) {
  int64_t days = ms / 86400000, in_day = ms % 86400000;
  // The civil date of a day count since 1970-01-01 (proleptic Gregorian), without
  // the C library's calendar, whose thread-safe form differs by platform.
  int64_t z = days + 719468, era = z / 146097, doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char text[96];
  snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", (long long)year,
           (long long)month, (long long)day, (long long)(in_day / 3600000),
           (long long)(in_day / 60000 % 60), (long long)(in_day / 1000 % 60),
           (long long)(in_day % 1000));
  return text;
}

}  // namespace kvipc
