#include <cstdio>

#include "drovane.h"

// The C library's vsnprintf returns the would-be length; callers of Drovane get the
// count actually stored instead.
uint32_t DV_vsnprintf(char* buffer, uint32_t size, const char* format, va_list args) {
  if (size == 0 || buffer == nullptr) return 0;
  int wanted = vsnprintf(buffer, size, format, args);
  if (wanted < 0) {
    buffer[0] = '\0';
    return 0;
  }
  uint32_t stored = static_cast<uint32_t>(wanted);
  return stored < size ? stored : size - 1;
}

uint32_t DV_snprintf(char* buffer, uint32_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  uint32_t n = DV_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}
