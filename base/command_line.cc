/*
 * Quotes arguments for a Windows command line. One routine both measures and writes: a null out
 * only counts, so the first pass gives the exact size that the second one fills.
 */
#include "command_line.h"

#include <cstring>

namespace kvipc {
namespace {

// Writes the quoted argument at out (when not null); returns its length.
size_t Quote(const char* arg, size_t len, char* out) {
  size_t n = 0;
  auto put = [&](char c, size_t times) {
    if (out != nullptr) memset(out + n, c, times);
    n += times;
  };
  if (len != 0 && strcspn(arg, " \t\n\v\"") >= len) {
    if (out != nullptr) memcpy(out, arg, len);
    return len;
  }
  put('"', 1);
  size_t backslashes = 0;
  for (size_t i = 0; i < len; ++i) {
    char c = arg[i];
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and one more escapes the quote, so one becomes three;
    // before other characters their number stays as it was.
    put('\\', c == '"' ? backslashes * 2 + 1 : backslashes);
    backslashes = 0;
    put(c, 1);
  }
  // The closing quote comes next: a single trailing backslash would escape it.
  put('\\', backslashes * 2);
  put('"', 1);
  return n;
}

}  // namespace

std::string QuoteArgument(const std::string& arg) {
  std::string out(Quote(arg.data(), arg.size(), nullptr), '\0');
  Quote(arg.data(), arg.size(), out.data());
  return out;
}

std::string CommandLine(const std::vector<std::string>& args) {
  std::string line;
  // An empty argument still yields two quotes, so line is empty only before the first.
  for (const std::string& a : args) line += (line.empty() ? "" : " ") + QuoteArgument(a);
  return line;
}

size_t WriteCommandLine(char* const* argv, char* out) {
  size_t n = 0;
  for (char* const* a = argv; *a != nullptr; ++a) {
    if (a != argv) {
      if (out != nullptr) out[n] = ' ';
      ++n;
    }
    n += Quote(*a, strlen(*a), out != nullptr ? out + n : nullptr);
  }
  return n;
}

}  // namespace kvipc
