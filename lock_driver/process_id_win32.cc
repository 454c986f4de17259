/*
 * Answers with GetCurrentProcessId, whose DWORD already is 32 bits unsigned.
 */
#include <windows.h>

#include "log.h"

uint32_t CurrentProcessId() {
  return GetCurrentProcessId();
}
