#ifndef PLATFORM_KV_STATUS_H_
#define PLATFORM_KV_STATUS_H_

#include <cstdint>

// A 32-bit result. A call has failed when bit 31 is set; any other value is a
// success, KV_OK being the plain one.
typedef uint32_t kvStatus;

#define KV_STATUS(name, value, message) constexpr kvStatus name = value;
#include "kv_status_list.h"
#undef KV_STATUS

constexpr bool KV_FAILED(kvStatus s) {
  return (s & 0x80000000u) != 0;
}
constexpr bool KV_SUCCEEDED(kvStatus s) {
  return !KV_FAILED(s);
}

// The constant's name ("KV_OK") for a listed code, or null for any other value.
// Any thread.
const char* KV_StatusName(kvStatus s);

// A one-line description for a listed code, or "unknown status" otherwise.
// Any thread.
const char* KV_StatusMessage(kvStatus s);

#endif  // PLATFORM_KV_STATUS_H_
