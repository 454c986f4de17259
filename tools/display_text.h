#ifndef TOOLS_DISPLAY_TEXT_H_
#define TOOLS_DISPLAY_TEXT_H_

// Text from the wire (lock names) made safe to print: one line, no control
// characters, and padded by the width a terminal shows rather than by bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace kvipc {

// The text with control characters escaped (\t, \n, \r, else \xNN), a backslash
// doubled, and each byte of invalid UTF-8 shown as \xNN. Pure; any thread.
std::string EscapeForDisplay(std::string_view text);

// How many terminal columns valid UTF-8 text takes: most characters one, East
// Asian wide ones two, combining marks none. Pure; any thread.
size_t DisplayWidth(std::string_view utf8);

// The text followed by blanks up to `width` columns (nothing added when wider).
std::string PadToWidth(const std::string& utf8, size_t width);

// Valid UTF-8 text cut to at most `width` columns, "..." (one column, U+2026)
// taking the last when it was cut. Pure; any thread.
std::string CutToWidth(const std::string& utf8, size_t width);

// The text as a JSON string, quotes included; bytes of invalid UTF-8 are written
// as U+FFFD. Pure; any thread.
std::string JsonString(std::string_view text);

}  // namespace kvipc

#endif  // TOOLS_DISPLAY_TEXT_H_
