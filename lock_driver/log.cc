/*
 * Builds each log line on the calling thread's stack and hands it to the C library in one piece.
 * Sleeps draw from gRandomSource, the shared pointer a test can swap.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "drovane.h"

namespace {

// rand may run past 32767 (glibc's goes to 2^31 - 1): keep its low 15 bits, so
// every value 0..32767 stays reachable.
int RandFifteenBits() {
  return rand() & 0x7FFF;
}

int (*gRandomSource)() = RandFifteenBits;

}  // namespace

void LogMsg(const char* format, ...) {
  char buffer[512];
  DVThread* thread = DV_GetCurrentThread();
  uint32_t n = DV_snprintf(buffer, sizeof(buffer), "[%u:%p] ", CurrentProcessId(),
                           static_cast<void*>(thread));
  va_list args;
  va_start(args, format);
  // The message starts at offset n, over the tag's terminator, and the room left shrinks by that
  // same n.
  DV_vsnprintf(buffer + n, uint32_t(sizeof(buffer)) - n, format, args);
  va_end(args);
  buffer[511] = '\0';
  fputs(buffer, stdout);
  fflush(stdout);
}

uint32_t RandomDelaySpan(int r, uint32_t span) {
  // For example, r = 16384 with span = 1000 gives 500.02, truncated to 500.
  return static_cast<uint32_t>(r * (1.0 / 32767) * span);
}

void RandomSleep(uint32_t lo, uint32_t hi) {
  int r = gRandomSource();
  uint32_t span = hi - lo;
  DV_Sleep(DV_MillisecondsToInterval(lo + RandomDelaySpan(r, span)));
}

void SetRandomSourceForTest(int (*source)()) {
  gRandomSource = source != nullptr ? source : RandFifteenBits;
}
