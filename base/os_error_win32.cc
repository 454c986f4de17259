#include <windows.h>

#include "os_error.h"

namespace kvipc {

std::string OsErrorText(uint32_t code) {
  char buf[512];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                     MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof(buf), nullptr);
  // The system's text ends in a line break and often a full stop: one line here.
  while (n > 0 &&
         (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.' || buf[n - 1] == ' '))
    --n;
  std::string text = n > 0 ? std::string(buf, n) : std::string("error");
  return text + " (" + std::to_string(code) + ")";
}

std::string LastOsErrorText() {
  return OsErrorText(GetLastError());
}

}  // namespace kvipc
