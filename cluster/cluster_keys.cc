/*
 * Builds and takes apart the etcd keys of the locks, and converts bytes to and from base64.
 * RecordKey is the base: LinePrefix adds a slash to it, and QueueKey and WriterEnd extend that
 * prefix, so the keys of one name share their escaped text. ParseKey runs the other way, through
 * UnescapeName and ParseLease. Nothing here keeps state, and the parsers write their output only
 * once the whole input has passed.
 */
#include "cluster_keys.h"

#include <cstdio>

namespace kvcluster {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool Plain(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// Takes upper-case digits only, matching kHex, so "%2f" is refused where "%2F" is read.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string EscapeName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (Plain(c)) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool UnescapeName(std::string_view escaped, std::string* name) {
  std::string out;
  for (size_t i = 0; i < escaped.size(); ++i) {
    unsigned char c = escaped[i];
    if (Plain(c)) {
      out += char(c);
      continue;
    }
    // Both digits must be there: with "%2F" at i = 0 the test is 2 >= 3 and passes on, with "%2"
    // it is 2 >= 2 and fails.
    if (c != '%' || i + 2 >= escaped.size()) return false;
    int hi = HexValue(escaped[i + 1]), lo = HexValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) return false;
    unsigned char b = static_cast<unsigned char>(hi * 16 + lo);
    // Keeps one spelling per name: "%41" would otherwise read as "A" and give two keys for the
    // same lock.
    if (Plain(b)) return false;  // EscapeName keeps these as they are
    out += char(b);
    i += 2;
  }
  *name = std::move(out);
  return true;
}

std::string RecordKey(std::string_view name) {
  return kKeyPrefix + EscapeName(name);
}

std::string LinePrefix(std::string_view name) {
  return RecordKey(name) + "/";
}

// 's' sorts after every hex digit, and "s" itself sorts before "s/...", so this end shuts out the
// shared keys.
std::string WriterEnd(std::string_view name) {
  return LinePrefix(name) + "s";
}

namespace {
std::string LeaseHex(int64_t lease, const char* format) {
  // Room for the 16 digits of a 64-bit value and the terminating zero.
  char hex[17];
  snprintf(hex, sizeof(hex), format, static_cast<unsigned long long>(lease));
  return hex;
}

// The lease of a place in the line: 1 to 16 lower-case hex digits.
bool ParseLease(std::string_view hex, int64_t* lease) {
  // Sixteen digits fill 64 bits exactly, so the multiplication below cannot overflow.
  if (hex.empty() || hex.size() > 16) return false;
  unsigned long long value = 0;
  for (char c : hex) {
    int v = (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= '0' && c <= '9') ? c - '0' : -1;
    if (v < 0) return false;
    value = value * 16 + unsigned(v);
  }
  *lease = static_cast<int64_t>(value);
  return true;
}
}  // namespace

std::string QueueKey(std::string_view name, int64_t lease, bool shared) {
  return LinePrefix(name) + (shared ? "s/" : "") + LeaseHex(lease, "%llx");
}

std::string FenceKey(int64_t lease) {
  return "/kvipc/sessions/" + LeaseHex(lease, "%016llx");
}

// `prefix` must not be empty, since back() needs a last byte. "/kvipc/locks/" becomes
// "/kvipc/locks0", as '0' follows '/'.
std::string RangeEnd(std::string prefix) {
  // Prefixes here end in '/', never in 0xFF, so the last byte can be raised.
  prefix.back() = char(prefix.back() + 1);
  return prefix;
}

bool ParseKey(std::string_view key, ParsedKey* out) {
  constexpr std::string_view prefix = kKeyPrefix;
  if (key.substr(0, prefix.size()) != prefix) return false;
  key.remove_prefix(prefix.size());
  size_t slash = key.find('/');
  if (key.empty() || slash == 0) return false;
  ParsedKey parsed;
  // Without a slash the count is npos, so substr takes the whole rest as the name of a record key.
  if (!UnescapeName(key.substr(0, slash), &parsed.name)) return false;
  if (slash == std::string_view::npos) {
    *out = std::move(parsed);
    return true;
  }
  std::string_view rest = key.substr(slash + 1);
  // No lease starts with 's', which is not a hex digit, so the marker cannot be mistaken for one.
  parsed.shared = rest.substr(0, 2) == "s/";
  if (parsed.shared) rest.remove_prefix(2);
  if (!ParseLease(rest, &parsed.lease)) return false;
  parsed.queue = true;
  *out = std::move(parsed);
  return true;
}

std::string Base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts stop a byte of 0x80 or more from being sign-extended over its neighbours.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  // One or two bytes remain. "M" (77) gives the indices 19 and 16, hence "TQ==".
  if (size_t left = bytes.size() - i; left > 0) {
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (left == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += left == 2 ? kBase64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool FromBase64(std::string_view text, std::string* bytes) {
  if (text.size() % 4 != 0) return false;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + size_t(k)];
      // Padding counts only in the last two places of the final group; once one '=' is seen, the
      // next branch refuses anything but another.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = Base64Value(c)) < 0) {
        return false;
      }
    }
    uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    // Four 6-bit values make 24 bits, so the shift leaves one byte; each '=' drops one of the
    // other two.
    out += char(w >> 16);
    if (pad < 2) out += char((w >> 8) & 255);
    if (pad < 1) out += char(w & 255);
  }
  *bytes = std::move(out);
  return true;
}

}  // namespace kvcluster
