#ifndef LOCK_DRIVER_LOG_H_
#define LOCK_DRIVER_LOG_H_

#include <cstdint>

#include "drovane.h"

// Writes one line tagged "[<process id>:<thread handle>] " to standard output in
// one write, flushed at once. Tag and message fill at most 511 characters; a
// longer message is cut, its line end with it. Adds no line end of its own. Any
// thread.
void LogMsg(const char* format, ...) DV_PRINTF_LIKE(1, 2);

// Sleeps lo + x milliseconds, x = RandomDelaySpan(r, hi - lo) for the next value r
// of the random source (the C library's rand unless a test replaced it). lo <= hi.
// Any thread.
void RandomSleep(uint32_t lo, uint32_t hi);

// r (0..32767) scaled onto 0..span: r * (1 / 32767) * span, truncated, so that
// r = 32767 gives span itself.
uint32_t RandomDelaySpan(int r, uint32_t span);

// Replaces the random source (values 0..32767); null restores rand. For tests.
void SetRandomSourceForTest(int (*source)());

// The operating system's id of the calling process.
uint32_t CurrentProcessId();

#endif  // LOCK_DRIVER_LOG_H_
