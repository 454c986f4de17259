#include "etcd_client.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <random>

#include "cluster_keys.h"
#include "why.h"

namespace kvcluster {
namespace {

// Watch gives an attempt the caller's whole deadline, so there this is what limits the time spent
// connecting to a dead member.
constexpr std::chrono::milliseconds kConnectBound{1000};

// The member that answered last in this process. A new client starts there (or,
// when none has answered yet, at a member picked at random), so that one member
// that hangs, listed first, does not hold up every session for an attempt bound.
class LastAnswered {
 public:
  static LastAnswered& Process() {
    // Never destroyed: a session's thread, or the closing of an ended thread's
    // session, may still ask etcd while the process exits.
    static LastAnswered* last = new LastAnswered;
    return *last;
  }
  // Where a client of `members` starts. Any thread.
  size_t Start(const std::vector<std::string>& members) {
    std::lock_guard<std::mutex> g(mu_);
    auto it = std::find(members.begin(), members.end(), url_);
    if (it != members.end()) return size_t(it - members.begin());
    return members.empty() ? 0 : size_t(random_()) % members.size();
  }
  void Set(const std::string& url) {
    std::lock_guard<std::mutex> g(mu_);
    url_ = url;
  }

 private:
  LastAnswered()
      : random_(std::random_device()() ^
                unsigned(std::chrono::steady_clock::now().time_since_epoch().count())) {}
  std::mutex mu_;
  std::string url_;
  std::minstd_rand random_;
};

kvipc::Deadline Earlier(kvipc::Deadline a, kvipc::Deadline b) {
  return std::min(a, b);
}

// What etcd's refusal means for us. *retry: another member may do better.
kvStatus MapRefusal(const Json& error, bool* retry, std::string* text) {
  std::string message;
  if (error.contains("message") && error["message"].is_string())
    message = error["message"].get<std::string>();
  else if (error.contains("error") && error["error"].is_string())
    message = error["error"].get<std::string>();
  else if (error.is_string())
    message = error.get<std::string>();
  *text = message.empty() ? error.dump() : message;
  auto has = [&](const char* s) { return message.find(s) != std::string::npos; };
  *retry = true;
  if (has("lease not found")) {
    *retry = false;
    return CLUSTER_ERROR_LEASE_LOST;
  }
  if (has("database space exceeded")) {  // its NOSPACE alarm: only deletes pass
    *retry = false;
    return CLUSTER_ERROR_NO_SPACE;
  }
  if (has("no leader") || has("leader changed") || has("previous leader")) {
    return CLUSTER_ERROR_NO_LEADER;
  }
  if (has("timed out")) return IPC_ERROR_TIMEOUT;
  if (has("server stopped") || has("too many requests") || has("not capable") ||
      Int(error, "code") == 14)  // gRPC's Unavailable
    return CLUSTER_ERROR_UNREACHABLE;
  *retry = false;
  return IPC_ERROR_PROTOCOL;
}

// Whether the text's brackets nest no deeper than `max` (outside strings): checked
// before parsing, so that a hostile answer cannot make the parser recurse deep.
bool DepthWithin(std::string_view text, int max) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

bool DecimalInt64(const Json& v) {
  if (v.is_number_integer()) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 20) return false;
  errno = 0;
  char* end = nullptr;
  strtoll(s.c_str(), &end, 10);
  return errno == 0 && end != s.c_str() && *end == '\0';
}

// Parses an answer within the bounds; a discarded Json when it is not one.
Json ParseBounded(std::string_view text) {
  if (text.size() > kMaxAnswerBytes || !DepthWithin(text, kMaxJsonDepth))
    return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace

bool WellFormed(const Json& answer, std::string* why) {
  static const char* const kFlags[] = {"succeeded", "canceled", "created", "more", "keys_only"};
  static const char* const kNumbers[] = {
      "revision", "create_revision", "mod_revision",     "ID",        "TTL", "lease", "count",
      "watch_id", "raft_term",       "compact_revision", "grantedTTL"};
  static const char* const kStrings[] = {"key", "value"};
  static const char* const kArrays[] = {"responses", "kvs", "events"};
  if (answer.is_array()) {
    for (const Json& e : answer)
      if (!WellFormed(e, why)) return false;
    return true;
  }
  if (!answer.is_object()) return true;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    auto is = [&](const char* const* list, size_t n) {
      return std::find_if(list, list + n, [&](const char* x) { return k == x; }) != list + n;
    };
    bool ok = true;
    if (is(kFlags, std::size(kFlags)))
      ok = v.is_boolean();
    else if (is(kNumbers, std::size(kNumbers)))
      ok = DecimalInt64(v);
    else if (is(kStrings, std::size(kStrings)))
      ok = v.is_string();
    else if (is(kArrays, std::size(kArrays)))
      ok = v.is_array();
    else if (k == "header")
      ok = v.is_object();
    if (!ok) {
      kvipc::SetWhy(why,
                    "the field '" + k + "' has the wrong type or range: " + v.dump().substr(0, 80));
      return false;
    }
    if ((v.is_object() || v.is_array()) && !WellFormed(v, why)) return false;
  }
  return true;
}

int64_t Int(const Json& j, const char* key) {
  if (!j.is_object()) return 0;
  auto it = j.find(key);
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(s.c_str(), &end, 10);
    return errno == 0 && end != s.c_str() && *end == '\0' ? int64_t(v) : 0;
  }
  return 0;
}

std::string Bytes(const Json& j, const char* key) {
  std::string out;
  if (!j.is_object()) return out;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || !FromBase64(it->get_ref<const std::string&>(), &out))
    return {};
  return out;
}

// What one transfer collects. For a watch, whole lines go to on_message as they
// come (the gateway ends each message of a stream with a newline).
struct EtcdClient::Transfer {
  std::string data;
  const std::function<bool(const Json&)>* on_message = nullptr;
  bool done = false;  // on_message had what it wanted
  Json refusal;       // an error message in the stream
  Json reply;         // a unary call's answer
  bool malformed = false;
  bool skip_newline = false;   // a message was taken before its newline came
  bool oversize = false;       // past kMaxAnswerBytes, or nested past kMaxJsonDepth
  bool maybe_applied = false;  // failed after the request may have reached a member
  bool silent = false;         // the member took the request and said nothing in time

  // Takes one piece of the answer; false ends the transfer.
  bool Take(const char* ptr, size_t n) {
    if (data.size() + n > kMaxAnswerBytes) {
      oversize = true;
      return false;
    }
    data.append(ptr, n);
    if (on_message == nullptr) return true;
    if (skip_newline && !data.empty()) {
      skip_newline = false;
      if (data[0] == '\n') data.erase(0, 1);
    }
    size_t nl;
    while ((nl = data.find('\n')) != std::string::npos) {
      Json message = ParseBounded(std::string_view(data).substr(0, nl));
      data.erase(0, nl + 1);
      if (message.is_discarded() || !message.is_object() || !WellFormed(message, nullptr)) {
        malformed = true;
        return false;
      }
      if (!Hand(message)) return false;
    }
    // A whole object still waiting for its newline is a message too: a transport
    // may hold the newline back until the next message begins.
    if (!data.empty() && data.back() == '}') {
      Json message = ParseBounded(data);
      if (!message.is_discarded() && message.is_object() && WellFormed(message, nullptr)) {
        data.clear();
        skip_newline = true;
        return Hand(message);
      }
    }
    return true;
  }

  // One message of a stream; false ends the transfer.
  bool Hand(const Json& message) {
    if (message.contains("error")) {
      refusal = message["error"];
      return false;
    }
    if (!(*on_message)(message.contains("result") ? message["result"] : message)) {
      done = true;
      return false;
    }
    return true;
  }
};

EtcdClient::EtcdClient(std::vector<std::string> members, std::chrono::milliseconds attempt_bound)
    : members_(std::move(members)),
      attempt_bound_(attempt_bound),
      current_(LastAnswered::Process().Start(members_)) {}

EtcdClient::~EtcdClient() = default;

void EtcdClient::Interrupt() {
  http_.Interrupt();
}

kvStatus EtcdClient::Attempt(const char* path, const std::string& body, kvipc::Deadline deadline,
                             Transfer* t, bool* retry, std::string* why) {
  *retry = false;
  const std::string& member = members_[current_];
  long http = 0;
  std::string error;
  HttpOutcome outcome = http_.Post(
      member + path, body, deadline, kConnectBound,
      [t](const char* p, size_t n) { return t->Take(p, n); }, &http, &error);
  switch (outcome) {
    case HttpOutcome::kInterrupted:
      kvipc::SetWhy(why, "interrupted");
      return KV_ERROR_NOT_AVAILABLE;
    case HttpOutcome::kOutOfMemory:
      return KV_ERROR_OUT_OF_MEMORY;
    case HttpOutcome::kTimedOut:
      *retry = true;
      t->maybe_applied = true;
      t->silent = true;
      kvipc::SetWhy(why, member + " did not answer in time");
      return CLUSTER_ERROR_UNREACHABLE;
    default:
      break;
  }
  if (t->done) {
    LastAnswered::Process().Set(member);
    return KV_OK;
  }
  if (t->oversize) {
    kvipc::SetWhy(
        why, member + " sent an answer of more than " + std::to_string(kMaxAnswerBytes) + " bytes");
    return IPC_ERROR_PROTOCOL;
  }
  if (t->malformed) {
    kvipc::SetWhy(why, member + " sent a stream message that is not JSON");
    return IPC_ERROR_PROTOCOL;
  }
  std::string text;
  t->maybe_applied = true;  // from here on the member had the whole request
  if (!t->refusal.is_null()) {
    kvStatus r = MapRefusal(t->refusal, retry, &text);
    kvipc::SetWhy(why, member + ": " + text);
    return r;
  }
  if (outcome == HttpOutcome::kBadUrl) {
    kvipc::SetWhy(why, member + ": " + error);
    return KV_ERROR_INVALID_ARG;
  }
  if (outcome != HttpOutcome::kDone) {
    *retry = true;
    t->maybe_applied = outcome != HttpOutcome::kNoConnection;
    kvipc::SetWhy(why, member + ": " + error);
    return CLUSTER_ERROR_UNREACHABLE;
  }
  if (t->on_message != nullptr) {  // the member ended the stream
    *retry = true;
    kvipc::SetWhy(why, member + " ended the watch");
    return CLUSTER_ERROR_UNREACHABLE;
  }
  Json reply = ParseBounded(t->data);
  if (reply.is_discarded() || !reply.is_object()) {
    kvipc::SetWhy(why, member + " answered HTTP " + std::to_string(http) + " with no JSON");
    *retry = http >= 500;
    return *retry ? CLUSTER_ERROR_UNREACHABLE : IPC_ERROR_PROTOCOL;
  }
  if (http != 200 || reply.contains("error")) {
    kvStatus r = MapRefusal(reply, retry, &text);
    kvipc::SetWhy(why, member + ": " + text);
    return r;
  }
  std::string field;
  if (!WellFormed(reply, &field)) {
    kvipc::SetWhy(why, member + ": " + field);
    return IPC_ERROR_PROTOCOL;
  }
  t->reply = std::move(reply);
  LastAnswered::Process().Set(member);
  return KV_OK;
}

bool EtcdClient::Leaderless(kvipc::Deadline deadline, std::string* why) {
  Transfer t;
  bool retry = false;
  std::string ignored;
  if (Attempt("/v3/maintenance/status", "{}", Earlier(deadline, kvipc::DeadlineIn(kConnectBound)),
              &t, &retry, &ignored) != KV_OK ||
      Int(t.reply, "leader") != 0)
    return false;
  kvipc::SetWhy(why, members_[current_] + " has no leader, and held the request");
  return true;
}

kvStatus EtcdClient::Call(const char* path, const Json& request, kvipc::Deadline deadline,
                          Json* reply, std::string* why, bool* unsure) {
  const std::string body = request.dump();
  if (unsure) *unsure = false;
  auto backoff = std::chrono::milliseconds(20);
  size_t tried = 0;
  // A member that said it has no leader, or held the request without one: what
  // the call ends with when no member answers after it, rather than UNREACHABLE.
  std::string leaderless;
  while (true) {
    Transfer t;
    bool retry = false;
    std::string attempt_why;
    kvStatus s = Attempt(path, body, Earlier(deadline, kvipc::DeadlineIn(attempt_bound_)), &t,
                         &retry, &attempt_why);
    if (s == KV_OK) {
      *reply = std::move(t.reply);
      return KV_OK;
    }
    if (unsure && t.maybe_applied) *unsure = true;
    if (s == CLUSTER_ERROR_NO_LEADER) leaderless = attempt_why;
    if (t.silent && s == CLUSTER_ERROR_UNREACHABLE && Leaderless(deadline, &attempt_why)) {
      s = CLUSTER_ERROR_NO_LEADER;
      leaderless = attempt_why;
    }
    if (s == CLUSTER_ERROR_UNREACHABLE && !leaderless.empty()) {
      s = CLUSTER_ERROR_NO_LEADER;
      attempt_why = leaderless + "; then " + attempt_why;
    }
    if (!retry || kvipc::Clock::now() >= deadline) {
      kvipc::SetWhy(why, attempt_why);
      return s;
    }
    current_ = (current_ + 1) % members_.size();
    if (++tried % members_.size() == 0) {  // every member tried once more: wait a little
      if (!http_.Wait(Earlier(deadline, kvipc::DeadlineIn(backoff)))) return KV_ERROR_NOT_AVAILABLE;
      backoff = std::min(backoff * 2, std::chrono::milliseconds(500));
      if (kvipc::Clock::now() >= deadline) {
        kvipc::SetWhy(why, attempt_why);
        return s;
      }
    }
  }
}

kvStatus EtcdClient::Watch(const Json& create, kvipc::Deadline deadline,
                           const std::function<bool(const Json&)>& on_message, std::string* why) {
  const std::string body = Json{{"create_request", create}}.dump();
  auto backoff = std::chrono::milliseconds(20);
  size_t tried = 0;
  while (true) {
    Transfer t;
    t.on_message = &on_message;
    bool retry = false;
    std::string attempt_why;
    kvStatus s = Attempt("/v3/watch", body, deadline, &t, &retry, &attempt_why);
    if (s == KV_OK) return KV_OK;
    if (kvipc::Clock::now() >= deadline) {
      kvipc::SetWhy(why, "the deadline passed");
      return IPC_ERROR_TIMEOUT;
    }
    if (!retry) {
      kvipc::SetWhy(why, attempt_why);
      return s;
    }
    current_ = (current_ + 1) % members_.size();
    if (++tried % members_.size() == 0) {
      if (!http_.Wait(Earlier(deadline, kvipc::DeadlineIn(backoff)))) return KV_ERROR_NOT_AVAILABLE;
      backoff = std::min(backoff * 2, std::chrono::milliseconds(500));
    }
  }
}

}  // namespace kvcluster
