#include <errno.h>
#include <time.h>

#include <cstdint>

#include "drovane.h"

void DV_Sleep(DVInterval interval) {
  // Sleep against an absolute monotonic deadline so that signals that interrupt
  // the sleep do not shorten it.
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += interval / 1000;
  deadline.tv_nsec += long(interval % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}
