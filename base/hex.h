#ifndef BASE_HEX_H_
#define BASE_HEX_H_

// Bytes as lower-case hex digits, two a byte, high half first, and back: how the
// lock table's journal keeps names and the dropped marks' filter. Pure; any thread.

#include <string>
#include <string_view>

namespace kvipc {

std::string HexEncode(std::string_view bytes);

// False, *out unspecified, for text HexEncode cannot have written (an odd length,
// or a character that is not one of its digits).
bool HexDecode(std::string_view hex, std::string* out);

}  // namespace kvipc

#endif  // BASE_HEX_H_
