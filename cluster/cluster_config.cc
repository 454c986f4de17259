/*
 * Turns texts from the environment or from a caller into a checked ClusterConfig. The member list
 * is split at its commas and each entry is given a scheme where it has none, checked, and stored
 * without a trailing slash; the lease time is read after that. Results are built in locals and
 * moved out last, so a failed call leaves the caller's value as it was.
 */
#include "cluster_config.h"

#include <cstdlib>

#include "why.h"

namespace kvcluster {
namespace {

// The brackets and the colon let "[::1]:2379" through; '/', '@' and '?' are missing, which is what
// keeps paths, users and queries out.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == '[' || c == ']' || c == ':';
}

// "http://host[:port]" or "https://...", without a path, user or query: the
// gateway's paths are appended to it.
bool IsMemberUrl(std::string_view url) {
  std::string_view rest;
  if (url.rfind("http://", 0) == 0)
    rest = url.substr(7);
  else if (url.rfind("https://", 0) == 0)
    rest = url.substr(8);
  else
    return false;
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.empty() || rest.front() == ':') return false;
  for (char c : rest)
    if (!IsHostChar(c)) return false;
  return true;
}

// "HOST:PORT" with no scheme: taken as http://HOST:PORT.
bool IsBareHostPort(std::string_view item) {
  size_t colon = item.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == item.size()) return false;
  for (char c : item.substr(colon + 1))
    if (c < '0' || c > '9') return false;
  for (char c : item.substr(0, colon))
    if (!IsHostChar(c)) return false;
  return true;
}

std::string WithScheme(std::string_view item) {
  return IsBareHostPort(item) ? "http://" + std::string(item) : std::string(item);
}

}  // namespace

bool LooksLikeClusterMembers(std::string_view text) {
  std::string first = WithScheme(text.substr(0, text.find(',')));
  return IsMemberUrl(first);
}

kvStatus ParseClusterMembers(std::string_view text, std::vector<std::string>* out,
                             std::string* why) {
  std::vector<std::string> members;
  while (true) {
    size_t comma = text.find(',');
    // Held in a named string because item is a view into it. An empty entry, as in "a:1,,b:1" or
    // after a final comma, stays empty and is refused below.
    const std::string with_scheme = WithScheme(text.substr(0, comma));
    std::string_view item = with_scheme;
    if (!IsMemberUrl(item)) {
      kvipc::SetWhy(why, "not a cluster member URL: '" + std::string(item) +
                             "' (give http://HOST:PORT or HOST:PORT, comma-separated)");
      return KV_ERROR_INVALID_ARG;
    }
    if (item.back() == '/') item.remove_suffix(1);
    members.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *out = std::move(members);
  return KV_OK;
}

bool ClusterChosen() {
  const char* v = getenv(kClusterVariable);
  return v != nullptr && *v != '\0';
}

kvStatus ClusterConfigFromEnvironment(ClusterConfig* out, std::string* why) {
  return ClusterConfigFrom(getenv(kClusterVariable), getenv(kTtlVariable), out, why);
}

kvStatus ClusterConfigFrom(const char* members, const char* ttl, ClusterConfig* out,
                           std::string* why) {
  if (members == nullptr || *members == '\0') {
    kvipc::SetWhy(
        why, std::string("no lock cluster: set ") + kClusterVariable + " to its members' URLs");
    return KV_ERROR_INVALID_ARG;
  }
  ClusterConfig config;
  kvStatus s = ParseClusterMembers(members, &config.members, why);
  if (KV_FAILED(s)) return s;
  if (ttl != nullptr && *ttl != '\0') {
    char* end = nullptr;
    long v = strtol(ttl, &end, 10);
    // No digits leave end at ttl, and "10s" leaves it at the 's'. A number too large for long
    // comes back as LONG_MAX, which the upper bound refuses.
    if (end == ttl || *end != '\0' || v < 1 || v > kMaxTtl.count()) {
      kvipc::SetWhy(why, std::string(kTtlVariable) + " is a whole number of seconds from 1 to " +
                             std::to_string(kMaxTtl.count()) + ", not '" + ttl + "'");
      return KV_ERROR_INVALID_ARG;
    }
    config.ttl = std::chrono::seconds(v);
  }
  *out = std::move(config);
  return KV_OK;
}

}  // namespace kvcluster
