#ifndef CLUSTER_CLUSTER_KEYS_H_
#define CLUSTER_CLUSTER_KEYS_H_

// Where the locks live in etcd's key space. Every lock key sits under kKeyPrefix:
//
//   /kvipc/locks/<escaped name>/<lease in hex>     an exclusive place in the line, on its lease
//   /kvipc/locks/<escaped name>/s/<lease in hex>   a shared place in the line, on its lease
//   /kvipc/locks/<escaped name>                    the record of the last exclusive grant, no lease
//   /kvipc/sessions/<lease, 16 hex digits>         a session's fence, on its lease
//
// The line is every key under the name's prefix (LinePrefix, "<name>/"), in the
// order of the revisions that made them, and its oldest key is the owner: the
// layout of etcd's own lock (`etcdctl lock /kvipc/locks/<escaped name>` puts
// "<prefix>/<lease in hex>" with empty value), so that the two exclude each other.
// The lease is in lower-case hex without leading zeros, as etcd's lock writes it;
// every exclusive key sorts below "<prefix>/s", so [LinePrefix, WriterEnd) is the
// range of the exclusive ones alone. The record sits beside the prefix, not in it,
// so that etcd's lock never counts it as a place in the line.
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

// A place in the line: exclusive, or shared with the other shared ones.
std::string QueueKey(std::string_view name, int64_t lease, bool shared = false);
std::string LinePrefix(std::string_view name);  // the line is [prefix, RangeEnd(prefix))
std::string WriterEnd(std::string_view name);   // the exclusive places are [prefix, WriterEnd)
std::string RecordKey(std::string_view name);
// The key whose revision every put of the session's line keys compares with, so
// that a request applied late, after the session moved the fence on, does nothing.
std::string FenceKey(int64_t lease);
// The end of the range of every key that starts with `prefix`.
std::string RangeEnd(std::string prefix);

// A key under kKeyPrefix taken apart: the lock's name and whether it is a place in
// the line (then its lease and whether it is shared) or the record. False for any
// other key.
struct ParsedKey {
  std::string name;
  bool queue = false;
  bool shared = false;
  int64_t lease = 0;
};
bool ParseKey(std::string_view key, ParsedKey* out);

// etcd's JSON gateway carries keys and values in base64.
std::string Base64(std::string_view bytes);
bool FromBase64(std::string_view text, std::string* bytes);

}  // namespace kvcluster

#endif  // CLUSTER_CLUSTER_KEYS_H_
