#ifndef CLUSTER_CLUSTER_CONFIG_H_
#define CLUSTER_CLUSTER_CONFIG_H_

// Which lock cluster a process uses, if any: KVIPC_CLUSTER names its members
// ("http://host:2379,http://host2:2379"); KVIPC_CLUSTER_TTL the lease's time to
// live in whole seconds. Without KVIPC_CLUSTER every lock call goes to the local
// daemon, as always.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "kv_status.h"

namespace kvcluster {

constexpr char kClusterVariable[] = "KVIPC_CLUSTER";
constexpr char kTtlVariable[] = "KVIPC_CLUSTER_TTL";

// How long a session's locks outlive the last renewal of its lease: a holder that
// dies frees its locks this long after, and a holder cut off from the cluster
// this long loses them. etcd raises a shorter TTL to its own minimum (one and a
// half election timeouts, 2 s with its defaults).
constexpr std::chrono::seconds kDefaultTtl{10};
constexpr std::chrono::seconds kMaxTtl{3600};

struct ClusterConfig {
  std::vector<std::string> members;  // base URLs, tried in this order
  std::chrono::seconds ttl = kDefaultTtl;
};

// Parses a comma-separated list of http:// or https:// URLs (host, optional
// port, no path); a bare HOST:PORT is taken as http://HOST:PORT. KV_ERROR_INVALID_ARG, with the
// reason, for an empty list or an entry of another form. Pure; any thread.
kvStatus ParseClusterMembers(std::string_view text, std::vector<std::string>* out,
                             std::string* why);

// Whether the first entry of `text` is a member as ParseClusterMembers takes it
// (so a command line can tell members from a command name). Pure; any thread.
bool LooksLikeClusterMembers(std::string_view text);

// Whether KVIPC_CLUSTER is set and not empty: lock calls then go to the cluster.
// Any thread (reads the environment).
bool ClusterChosen();

// The configuration from KVIPC_CLUSTER and KVIPC_CLUSTER_TTL (1 to 3600 seconds).
// KV_ERROR_INVALID_ARG, with the reason, when either is malformed or
// KVIPC_CLUSTER is unset. Any thread.
kvStatus ClusterConfigFromEnvironment(ClusterConfig* out, std::string* why);
// The same from texts given some other way (null or empty: unset).
kvStatus ClusterConfigFrom(const char* members, const char* ttl, ClusterConfig* out,
                           std::string* why);

}  // namespace kvcluster

#endif  // CLUSTER_CLUSTER_CONFIG_H_
