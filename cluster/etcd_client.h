#ifndef CLUSTER_ETCD_CLIENT_H_
#define CLUSTER_ETCD_CLIENT_H_

// Calls of etcd's v3 API through its gRPC JSON gateway (POST /v3/..., JSON in and
// out), over the platform's HTTP transport, with the answers read by nlohmann-json. One client
// keeps its connections open between calls and moves on to the next member when one cannot be
// reached, has no leader, or is between leaders.
// A new client starts at the member that answered last in this process, or at one
// picked at random.

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "connection.h"  // Deadline
#include "http_transport.h"
#include "kv_status.h"

namespace kvcluster {

using Json = nlohmann::json;

// etcd writes 64-bit numbers as strings and leaves out fields that hold their
// zero value: j[key] as a number, 0 when absent or malformed.
int64_t Int(const Json& j, const char* key);
// j[key] decoded from base64; empty when absent or malformed.
std::string Bytes(const Json& j, const char* key);

// The most a member's answer (or one message of a watch) may hold, and how deep
// its JSON may nest: past either it is IPC_ERROR_PROTOCOL, read no further.
constexpr size_t kMaxAnswerBytes = size_t(4) << 20;
constexpr int kMaxJsonDepth = 32;

// Whether the fields of an answer that this client reads have etcd's types and
// ranges: flags ("succeeded", ...) booleans, revisions, IDs and TTLs decimal
// strings (or numbers) within int64, keys and values strings, "header" an object,
// "responses", "kvs" and "events" arrays, at any depth. False, with the field in
// *why, for anything else. Pure; any thread.
bool WellFormed(const Json& answer, std::string* why);

class EtcdClient {
 public:
  // A member that says nothing to a unary call for `attempt_bound` is left for the
  // next: a follower cut off from its leader holds a request until etcd's own
  // timeout, longer than a short lease lasts.
  explicit EtcdClient(std::vector<std::string> members,
                      std::chrono::milliseconds attempt_bound = std::chrono::seconds(3));
  ~EtcdClient();
  EtcdClient(const EtcdClient&) = delete;
  EtcdClient& operator=(const EtcdClient&) = delete;

  // One call: POSTs `request` to `path` ("/v3/kv/txn") and stores the answer in
  // *reply. A member that cannot be reached, answers that it has no leader or that
  // its leader changed, or stays silent for the attempt bound, is left for the next,
  // until the deadline. Then CLUSTER_ERROR_UNREACHABLE (no member answered),
  // CLUSTER_ERROR_NO_LEADER (members answered, none had a leader) or
  // IPC_ERROR_TIMEOUT (etcd timed the request out). At once:
  // CLUSTER_ERROR_LEASE_LOST (etcd knows no such lease), IPC_ERROR_PROTOCOL (any
  // other refusal, or an answer that is not JSON, too big, too deep or not
  // WellFormed), KV_ERROR_NOT_AVAILABLE after
  // Interrupt(). *why says which member said what. *unsure (when not null) is set
  // when an attempt that got no answer may still be applied by the cluster, later
  // than the answer of another (a member that took the request and went silent):
  // only a request that stays right when applied twice, late, is safe to leave so.
  // One thread at a time.
  kvStatus Call(const char* path, const Json& request, kvipc::Deadline deadline, Json* reply,
                std::string* why, bool* unsure = nullptr);

  // A watch (POST /v3/watch with {"create_request": create}): hands each message of
  // the stream to on_message until it returns false (KV_OK). A member that fails
  // as above is left for the next; at the deadline IPC_ERROR_TIMEOUT; after
  // Interrupt() KV_ERROR_NOT_AVAILABLE. One thread at a time, not at once with Call.
  kvStatus Watch(const Json& create, kvipc::Deadline deadline,
                 const std::function<bool(const Json&)>& on_message, std::string* why);

  // Makes the call in progress, and every later one, end at once with
  // KV_ERROR_NOT_AVAILABLE. Any thread.
  void Interrupt();

 private:
  struct Transfer;
  // One request to the current member; the outcome as a status. *retry: worth
  // trying the next member.
  kvStatus Attempt(const char* path, const std::string& body, kvipc::Deadline deadline, Transfer* t,
                   bool* retry, std::string* why);

  // Whether the current member, asked its status, says it has no leader (then
  // *why says so). Asks until the deadline, a connect bound at most.
  bool Leaderless(kvipc::Deadline deadline, std::string* why);

  std::vector<std::string> members_;
  std::chrono::milliseconds attempt_bound_;
  size_t current_;  // the member tried next
  HttpTransport http_;
};

}  // namespace kvcluster

#endif  // CLUSTER_ETCD_CLIENT_H_
