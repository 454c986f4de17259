#ifndef CLUSTER_CLUSTER_KEYS_H_
#define CLUSTER_CLUSTER_KEYS_H_

// Where the locks live in etcd's key space. Every key sits under kKeyPrefix:
//
//   /kvipc/locks/<escaped name>/q/<lease, 16 hex digits>   a place in the line, on its lease
//   /kvipc/locks/<escaped name>/owner                      who was granted it last, no lease
//   /kvipc/sessions/<lease, 16 hex digits>                 a session's fence, on its lease
//
// A name is escaped byte by byte: A-Z a-z 0-9 . _ - stay, every other byte becomes
// %XX (upper-case hex), so an escaped name holds no '/' and one name's keys never
// fall inside another's range. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kvcluster {

constexpr char kKeyPrefix[] = "/kvipc/locks/";

std::string EscapeName(std::string_view name);
// False for text that EscapeName cannot have made.
bool UnescapeName(std::string_view escaped, std::string* name);

std::string QueueKey(std::string_view name, int64_t lease);
std::string QueuePrefix(std::string_view name);  // the line's range is [prefix, RangeEnd(prefix))
std::string OwnerKey(std::string_view name);
// The key whose revision every put of the session's line keys compares with, so
// that a request applied late, after the session moved the fence on, does nothing.
std::string FenceKey(int64_t lease);
// The end of the range of every key that starts with `prefix`.
std::string RangeEnd(std::string prefix);

// A key under kKeyPrefix taken apart: the lock's name and whether it is a place in
// the line (then its lease) or the owner record. False for any other key.
struct ParsedKey {
  std::string name;
  bool queue = false;
  int64_t lease = 0;
};
bool ParseKey(std::string_view key, ParsedKey* out);

// etcd's JSON gateway carries keys and values in base64.
std::string Base64(std::string_view bytes);
bool FromBase64(std::string_view text, std::string* bytes);

}  // namespace kvcluster

#endif  // CLUSTER_CLUSTER_KEYS_H_
