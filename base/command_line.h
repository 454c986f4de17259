#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

// A Windows command line is one string that the started program's C runtime
// splits back into arguments. Pure (no system call), so it is built and tested on
// every platform; only the Windows backends use it. Any thread.

#include <cstddef>
#include <string>
#include <vector>

namespace kvipc {

// One argument, quoted so that the C runtime's parser gives it back unchanged:
// quotes when it is empty or holds a blank or a quote; backslashes count only
// before a quote.
std::string QuoteArgument(const std::string& arg);

// The arguments quoted and joined by blanks.
std::string CommandLine(const std::vector<std::string>& args);

// The same line for the null-terminated argv, written to out (when not null)
// without a terminating zero; returns its length. Allocates nothing, so a caller
// that must not throw measures first (out null), then fills a buffer of its own.
size_t WriteCommandLine(char* const* argv, char* out);

}  // namespace kvipc

#endif  // BASE_COMMAND_LINE_H_
