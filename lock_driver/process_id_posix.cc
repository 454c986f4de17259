/*
 * Answers with getpid, converting its signed pid_t to unsigned.
 */
#include <unistd.h>

#include "log.h"

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}
