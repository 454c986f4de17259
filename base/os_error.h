#ifndef BASE_OS_ERROR_H_
#define BASE_OS_ERROR_H_

// The system's own words for an error code, for the one-line reasons the layer
// gives: strerror's text on POSIX (code is an errno value), FormatMessage's on
// Windows (code is a GetLastError value), each followed by the number in
// parentheses. Never fails; an unknown code still gets its number. Any thread.

#include <cstdint>
#include <string>

namespace kvipc {

std::string OsErrorText(uint32_t code);

// The calling thread's last error (errno, or GetLastError) in the same form.
std::string LastOsErrorText();

}  // namespace kvipc

#endif  // BASE_OS_ERROR_H_
