/*
 * Builds the pipe name by escaping user and place separately, then joining them with a bar that
 * neither can still contain.
 */
#include "pipe_name.h"

namespace kvipc {
namespace {

// One pass, so added escapes are not escaped again: a\b/c|d becomes a/b%2Fc%7Cd.
std::string Escaped(const std::string& part) {
  std::string out;
  for (char c : part) {
    switch (c) {
      case '\\':
        out += '/';
        break;
      case '/':
        out += "%2F";
        break;
      case '|':
        out += "%7C";
        break;
      case '%':
        out += "%25";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string PipeNameFor(const std::string& user, const std::string& place) {
  std::string name = "\\\\.\\pipe\\kvipc-" + Escaped(user);
  if (!place.empty()) name += "|" + Escaped(place);
  return name;
}

}  // namespace kvipc
