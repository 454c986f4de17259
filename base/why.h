#ifndef BASE_WHY_H_
#define BASE_WHY_H_

// The one shape of "it failed, and why" inside the layer: a function returns a
// kvStatus (bit 31 set: it failed), hands its results back through pointers, and,
// when its caller passes a string, says in one line why it failed. A caller that
// needs no reason passes null.

#include <string>
#include <utility>

namespace kvipc {

inline void SetWhy(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
}

}  // namespace kvipc

#endif  // BASE_WHY_H_
