#include <errno.h>
#include <string.h>

#include "os_error.h"

namespace kvipc {

std::string OsErrorText(uint32_t code) {
  char buf[256];
  // The GNU strerror_r returns its text, which may not be buf.
  const char* text = strerror_r(int(code), buf, sizeof(buf));
  return std::string(text) + " (" + std::to_string(code) + ")";
}

std::string LastOsErrorText() {
  return OsErrorText(uint32_t(errno));
}

}  // namespace kvipc
