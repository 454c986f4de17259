/*
 * Holds named locks under one etcd lease: each lock has a line of keys ordered by create revision,
 * and the session with the oldest key is granted the lock in a transaction that also writes the
 * owner record. Acquire, WaitInLine and Release work through calls_ in the session's thread, while
 * Keep renews the lease through keeper_calls_ and repeats deletions that failed. The two threads
 * share renewed_, lost_, stopping_ and to_delete_ under mu_; held_ is used without it and belongs
 * to the session's thread. Once lost_ is set, nothing here clears it.
 */
#include "cluster_session.h"

#include <unistd.h>

#include <algorithm>

#include "cluster_keys.h"
#include "lock_protocol.h"  // IsValidLockName
#include "process_ids.h"
#include "why.h"

namespace kvcluster {
namespace {

using kvipc::Clock;
using kvipc::Deadline;

// How soon the session tries again after a renewal or a background release failed.
constexpr std::chrono::milliseconds kRetryPause{200};
// What the destructor gives the revoke before leaving it to the TTL.
constexpr std::chrono::seconds kRevokeBound{2};

uint64_t WallMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count());
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return "?";
  return host;
}

// Half a TTL at most per member, so that a silent one leaves time for another
// before the lease is given up.
std::chrono::milliseconds AttemptBound(std::chrono::seconds ttl) {
  // A TTL of 10 s gives min(3 s, 5 s) = 3 s per attempt, a TTL of 2 s gives 1 s.
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(3),
                                             std::chrono::milliseconds(ttl) / 2);
}

// Failures another try may mend: while the lease lives and the deadline allows,
// a waiting call tries again instead of giving up.
bool Passing(kvStatus s) {
  return s == CLUSTER_ERROR_UNREACHABLE || s == CLUSTER_ERROR_NO_LEADER || s == IPC_ERROR_TIMEOUT;
}

Json Put(const std::string& key, const std::string& value, int64_t lease) {
  Json put = {{"key", Base64(key)}, {"value", Base64(value)}};
  // A key without a lease outlives its session. The owner record is put that way, so it is still
  // there for the next owner to read after its holder's lease expired.
  if (lease != 0) put["lease"] = std::to_string(lease);
  return {{"request_put", put}};
}

Json Get(const std::string& key) {
  return {{"request_range", {{"key", Base64(key)}}}};
}

Json Delete(const std::string& key) {
  return {{"request_delete_range", {{"key", Base64(key)}}}};
}

// The compare "every key of the line [prefix, end) was made after `revision`"
// (with revision -1 ... 0: the line is empty, as etcd compares a missing key as 0).
Json LineCompare(const std::string& prefix, const char* result, int64_t revision) {
  return {{"key", Base64(prefix)},
          {"range_end", Base64(RangeEnd(prefix))},
          {"target", "CREATE"},
          {"result", result},
          {"create_revision", std::to_string(revision)}};
}

Json KeyMadeAt(const std::string& key, int64_t revision) {
  return {{"key", Base64(key)},
          {"target", "CREATE"},
          {"result", "EQUAL"},
          {"create_revision", std::to_string(revision)}};
}

// The result refers into txn or to a static empty object, so txn must outlive it.
const Json& Response(const Json& txn, size_t i, const char* kind) {
  static const Json kNone = Json::object();
  if (!txn.contains("responses") || !txn["responses"].is_array() || txn["responses"].size() <= i)
    return kNone;
  const Json& r = txn["responses"][i];
  return r.contains(kind) ? r[kind] : kNone;
}

const Json& FirstKv(const Json& range) {
  static const Json kNone;
  if (!range.contains("kvs") || !range["kvs"].is_array() || range["kvs"].empty()) return kNone;
  return range["kvs"][0];
}

// Whether the owner record read in a grant names someone else: its owner's
// lease expired holding the lock (a release deletes the record).
bool Abandoned(const Json& owner_range, const std::string& own_key) {
  const Json& kv = FirstKv(owner_range);
  if (kv.is_null()) return false;
  Json record = Json::parse(Bytes(kv, "value"), nullptr, false);
  // A record that cannot be parsed counts as someone else's. One naming our own key can come from
  // an earlier try whose answer was lost.
  return !(record.is_object() && record.value("key", "") == own_key);
}

}  // namespace

kvStatus ClusterSession::Open(const ClusterConfig& config, std::unique_ptr<ClusterSession>* out,
                              std::string* why) {
  if (config.members.empty()) {
    kvipc::SetWhy(why, "no cluster members given");
    return KV_ERROR_INVALID_ARG;
  }
  EtcdClient client(config.members);
  Json reply;
  // Taken before the request: the cluster starts the lease no earlier than this, so counting from
  // here makes the session give up early rather than late.
  auto sent = Clock::now();
  kvStatus s = client.Call("/v3/lease/grant", {{"TTL", std::to_string(config.ttl.count())}},
                           kvipc::DeadlineIn(config.ttl), &reply, why);
  if (KV_FAILED(s)) return s;
  int64_t lease = Int(reply, "ID");
  int64_t ttl = Int(reply, "TTL");
  if (lease == 0 || ttl <= 0) {
    kvipc::SetWhy(why, "the cluster granted no lease: " + reply.dump());
    return IPC_ERROR_PROTOCOL;
  }
  out->reset(new ClusterSession(config, lease, std::chrono::seconds(ttl), sent));
  return KV_OK;
}

// Two clients keep the threads apart: a call blocked in calls_ does not hold up a renewal, and
// MarkLost can interrupt calls_ without cutting the keeper off.
ClusterSession::ClusterSession(const ClusterConfig& config, int64_t lease, std::chrono::seconds ttl,
                               Clock::time_point granted)
    : members_(config.members),
      lease_(lease),
      ttl_(ttl),
      calls_(config.members, AttemptBound(ttl)),
      keeper_calls_(config.members, AttemptBound(ttl)),
      renewed_(granted) {
  keeper_ = std::thread([this] { Keep(); });
}

// The keeper is joined first, so no renewal runs beside the revoke. Revoking deletes all keys on
// the lease at once, which spares waiters the TTL; owner records have no lease and stay, so a lock
// still held is reported as abandoned to its next owner.
ClusterSession::~ClusterSession() {
  {
    std::lock_guard<std::mutex> g(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  keeper_calls_.Interrupt();
  keeper_.join();
  if (!lost()) {
    Json reply;
    calls_.Call("/v3/lease/revoke", {{"ID", std::to_string(lease_)}},
                kvipc::DeadlineIn(kRevokeBound), &reply, nullptr);
  }
}

void ClusterSession::OnLost(std::function<void(kvStatus, const std::string&)> fn) {
  std::lock_guard<std::mutex> g(mu_);
  on_lost_ = std::move(fn);
}

bool ClusterSession::lost() const {
  std::lock_guard<std::mutex> g(mu_);
  return lost_;
}

// Also declares the loss when the TTL has passed by the local clock, even if the cluster has said
// nothing. The mutex is let go before MarkLost, which locks it again.
bool ClusterSession::LeaseAlive() {
  bool expired;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (lost_) return false;
    expired = Clock::now() >= renewed_ + ttl_;
  }
  if (expired)
    MarkLost("no renewal of the lease came through for " + std::to_string(ttl_.count()) + " s");
  return !expired;
}

// Ends the session silently: with lost_ set and on_lost_ cleared, a later MarkLost returns without
// calling anyone. The lease is left to Revoke or its TTL.
void ClusterSession::Stop() {
  {
    std::lock_guard<std::mutex> g(mu_);
    lost_ = true;
    on_lost_ = nullptr;
  }
  cv_.notify_all();
  calls_.Interrupt();
}

void ClusterSession::Revoke() {
  // A client of its own, because Stop or MarkLost may already have interrupted calls_.
  EtcdClient client(members_, AttemptBound(ttl_));
  Json reply;
  client.Call("/v3/lease/revoke", {{"ID", std::to_string(lease_)}}, kvipc::DeadlineIn(kRevokeBound),
              &reply, nullptr);
}

void ClusterSession::MarkLost(const std::string& why) {
  std::function<void(kvStatus, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> g(mu_);
    // The first caller wins, so the callback runs at most once. It is called after the mutex is
    // released, since it may ask lost(), which locks mu_.
    if (lost_) return;
    lost_ = true;
    fn = on_lost_;
  }
  cv_.notify_all();
  calls_.Interrupt();  // a call blocked in the owner's thread returns at once
  if (fn) fn(CLUSTER_ERROR_LEASE_LOST, why);
}

Deadline ClusterSession::Bound(Deadline deadline) const {
  // Even an endless deadline is cut to one TTL per call, so waiting loops come back to check the
  // lease.
  return std::min(deadline, kvipc::DeadlineIn(ttl_));
}

std::string ClusterSession::QueueValue() const {
  static const std::string host = HostName();
  return Json{{"host", host},
              {"pid", kvipc::CurrentProcessId()},
              {"thread", kvipc::CurrentThreadId()},
              {"since_ms", WallMs()}}
      .dump();
}

void ClusterSession::Keep() {
  std::unique_lock<std::mutex> g(mu_);
  bool failing = false;
  while (!stopping_ && !lost_) {
    auto next = renewed_ + Renewal();
    if (failing || !to_delete_.empty()) next = std::min(next, Clock::now() + kRetryPause);
    cv_.wait_until(g, next, [&] { return stopping_ || lost_; });
    if (stopping_ || lost_) break;
    auto now = Clock::now();
    if (now >= renewed_ + ttl_) {
      g.unlock();
      MarkLost("no renewal of the lease came through for " + std::to_string(ttl_.count()) + " s");
      return;
    }
    if (now >= renewed_ + Renewal()) {
      // A renewal answered after the present lease has run out would come too late. The mutex is
      // let go so that the session's thread does not wait for the network.
      Deadline bound = renewed_ + ttl_;
      g.unlock();
      Json reply;
      std::string why;
      kvStatus s = keeper_calls_.Call("/v3/lease/keepalive", {{"ID", std::to_string(lease_)}},
                                      bound, &reply, &why);
      // The gateway wraps the messages of a streamed method in "result". A TTL of 0 is etcd's
      // answer for a lease it no longer has, though the call itself succeeded.
      const Json& result = reply.contains("result") ? reply["result"] : reply;
      if (s == CLUSTER_ERROR_LEASE_LOST || (KV_SUCCEEDED(s) && Int(result, "TTL") <= 0)) {
        MarkLost("the cluster no longer knows the lease (it expired)");
        return;
      }
      g.lock();
      failing = KV_FAILED(s);
      // Counted from the sending, as in Open: a renewal sent at 3 s and answered at 4 s extends a
      // 10 s lease to 13 s.
      if (!failing) renewed_ = now;
      continue;
    }
    if (to_delete_.empty()) continue;
    std::vector<std::string> pending;
    // Swapped into a local so that the session's thread can queue more while these are sent
    // unlocked. A transaction whose compare fails counts as done, since the key it names is
    // already gone.
    pending.swap(to_delete_);
    g.unlock();
    std::vector<std::string> again;
    for (const std::string& txn : pending) {
      Json reply;
      if (KV_FAILED(keeper_calls_.Call("/v3/kv/txn", Json::parse(txn), kvipc::DeadlineIn(ttl_),
                                       &reply, nullptr)))
        again.push_back(txn);
    }
    g.lock();
    to_delete_.insert(to_delete_.end(), again.begin(), again.end());
  }
}

kvStatus ClusterSession::Acquire(std::string_view name_view, bool wait, Deadline deadline,
                                 int64_t* token, std::string* why) {
  if (!kvipc::IsValidLockName(name_view)) return LOCK_ERROR_BAD_NAME;
  std::string name(name_view);
  if (held_.count(name)) return LOCK_ERROR_ALREADY_HELD;
  if (!LeaseAlive()) {
    kvipc::SetWhy(why, "the session's lease is lost");
    return CLUSTER_ERROR_LEASE_LOST;
  }
  const std::string key = QueueKey(name, lease_), line = QueuePrefix(name), owner = OwnerKey(name);
  const std::string owner_value = Json{{"key", key}, {"granted_ms", WallMs()}}.dump();
  // An empty line is taken in one transaction: the key, and the owner record read
  // and written. Otherwise the key joins the line (when waiting).
  Json txn = {
      {"compare", Json::array({LineCompare(line, "EQUAL", 0)})},
      {"success",
       Json::array({Put(key, QueueValue(), lease_), Get(owner), Put(owner, owner_value, 0)})},
      {"failure", wait ? Json::array({Put(key, QueueValue(), lease_), Get(key)}) : Json::array()}};
  Json reply;
  kvStatus s;
  // The transaction can be repeated. If a try whose answer was lost took the empty line, the next
  // one finds our key there and takes the failure branch; the put keeps the key's create revision,
  // and WaitInLine then grants the lock.
  do {
    s = calls_.Call("/v3/kv/txn", txn, Bound(deadline), &reply, why);
  } while (wait && Passing(s) && Clock::now() < deadline && LeaseAlive());
  if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && lost())) return CLUSTER_ERROR_LEASE_LOST;
  if (KV_FAILED(s)) {
    if (wait) {  // the key may have been made: take it out of the line
      std::lock_guard<std::mutex> g(mu_);
      to_delete_.push_back(Json{{"success", Json::array({Delete(key)})}}.dump());
    }
    return s;
  }
  if (reply.value("succeeded", false)) {
    // The transaction made the key, so its header revision is also the key's create revision: at
    // revision 57 both are 57, the value that Release compares and Token returns.
    int64_t revision = Int(reply["header"], "revision");
    held_[name] = {key, revision};
    if (token) *token = revision;
    // Index 1 is the read of the owner record. It stands before the put because operations apply
    // in order, and a later read would show our own record.
    return Abandoned(Response(reply, 1, "response_range"), key) ? KV_LOCK_ABANDONED : KV_OK;
  }
  if (!wait) return LOCK_ERROR_BUSY;
  int64_t revision = Int(FirstKv(Response(reply, 1, "response_range")), "create_revision");
  if (revision == 0) {
    kvipc::SetWhy(why, "the line's key was not there after it was made: " + reply.dump());
    return CLUSTER_ERROR_LEASE_LOST;
  }
  return WaitInLine(name, key, revision, deadline, token, why);
}

// Each round tries to take the lock and, failing that, watches the next older key. With keys made
// at 10, 20 and 30, the session at 30 watches 20; if 20 leaves early, the next round still finds
// 10 and watches that. A release thus wakes one waiter, not the whole line.
kvStatus ClusterSession::WaitInLine(const std::string& name, const std::string& key,
                                    int64_t revision, Deadline deadline, int64_t* token,
                                    std::string* why) {
  const std::string line = QueuePrefix(name), owner = OwnerKey(name);
  // The compare ties the deletion to this stay in line: a later key of this session for the same
  // name has the same text but another revision, so a delayed cancel leaves it alone.
  const Json cancel = {{"compare", Json::array({KeyMadeAt(key, revision)})},
                       {"success", Json::array({Delete(key)})}};
  // With the lease lost the key goes by itself. Otherwise the deletion gets its own 2 s, because
  // the caller's deadline may have passed, and Keep inherits a failed one: a key left behind would
  // block those after it.
  auto leave = [&](kvStatus s) {
    if (s == CLUSTER_ERROR_LEASE_LOST) return s;
    Json reply;
    if (KV_FAILED(
            calls_.Call("/v3/kv/txn", cancel, kvipc::DeadlineIn(kRevokeBound), &reply, nullptr))) {
      std::lock_guard<std::mutex> g(mu_);
      to_delete_.push_back(cancel.dump());
    }
    cv_.notify_all();
    return s;
  };
  while (true) {
    // Granted when every key of the line is ours or younger; otherwise the key just
    // below ours is the one to wait for.
    Json predecessor_range = {{"key", Base64(line)},
                              {"range_end", Base64(RangeEnd(line))},
                              {"max_create_revision", std::to_string(revision - 1)},
                              {"sort_order", "DESCEND"},
                              {"sort_target", "CREATE"},
                              {"limit", "1"},
                              {"keys_only", true}};
    // For our revision 40 the first compare asks that all keys in the line be newer than 39, the
    // second that ours still be among them.
    Json txn = {{"compare", Json::array({LineCompare(line, "GREATER", revision - 1),
                                         KeyMadeAt(key, revision)})},
                {"success",
                 Json::array({Get(owner),
                              Put(owner, Json{{"key", key}, {"granted_ms", WallMs()}}.dump(), 0)})},
                {"failure", Json::array({Get(key), {{"request_range", predecessor_range}}})}};
    Json reply;
    kvStatus s = calls_.Call("/v3/kv/txn", txn, Bound(deadline), &reply, why);
    if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && !LeaseAlive()))
      return leave(CLUSTER_ERROR_LEASE_LOST);
    if (Passing(s) && Clock::now() < deadline) continue;
    if (KV_FAILED(s)) return leave(s);
    if (reply.value("succeeded", false)) {
      held_[name] = {key, revision};
      if (token) *token = revision;
      return Abandoned(Response(reply, 0, "response_range"), key) ? KV_LOCK_ABANDONED : KV_OK;
    }
    if (FirstKv(Response(reply, 0, "response_range")).is_null()) {
      kvipc::SetWhy(why, "the session's key left the line: its lease expired");
      MarkLost("the lease expired while waiting for '" + name + "'");
      return CLUSTER_ERROR_LEASE_LOST;
    }
    const Json& before = FirstKv(Response(reply, 1, "response_range"));
    if (before.is_null()) continue;  // gone between the compare and the read: ask again
    if (Clock::now() >= deadline) {
      kvipc::SetWhy(why, "the deadline passed while waiting in line");
      return leave(IPC_ERROR_TIMEOUT);
    }
    // Watching from the revision after the one just read leaves no gap: after a read at 80, a
    // deletion at 81 is delivered even if the watch begins later. NOPUT drops puts, so they do not
    // wake us.
    Json create = {{"key", before["key"]},
                   {"start_revision", std::to_string(Int(reply["header"], "revision") + 1)},
                   {"filters", Json::array({"NOPUT"})}};
    s = calls_.Watch(
        create, Bound(deadline),
        [](const Json& m) {
          return !(m.value("canceled", false) ||
                   (m.contains("events") && m["events"].is_array() && !m["events"].empty()));
        },
        why);
    if (s == KV_ERROR_NOT_AVAILABLE || lost()) return leave(CLUSTER_ERROR_LEASE_LOST);
    // A timeout counts only once the caller's deadline has passed. One that comes from the TTL
    // bound falls through to another round, which asks about the lease and the line again.
    if (s == IPC_ERROR_TIMEOUT && Clock::now() >= deadline) {
      kvipc::SetWhy(why, "the deadline passed while waiting in line");
      return leave(IPC_ERROR_TIMEOUT);
    }
    if (KV_FAILED(s) && s != IPC_ERROR_TIMEOUT) return leave(s);
  }
}

kvStatus ClusterSession::Token(std::string_view name, int64_t* out) const {
  auto it = held_.find(name);
  if (it == held_.end()) return LOCK_ERROR_NOT_OWNER;
  *out = it->second.revision;
  return KV_OK;
}

std::vector<std::string> ClusterSession::HeldNames() const {
  std::vector<std::string> names;
  for (const auto& [name, held] : held_) names.push_back(name);
  return names;
}

kvStatus ClusterSession::Release(std::string_view name, std::string* why) {
  if (!kvipc::IsValidLockName(name)) return LOCK_ERROR_BAD_NAME;
  auto it = held_.find(name);
  if (it == held_.end()) return LOCK_ERROR_NOT_OWNER;
  // Copied and erased before the cluster is asked: whatever comes back, the session no longer
  // counts the lock as held, and a second Release gives LOCK_ERROR_NOT_OWNER.
  Held held = it->second;
  held_.erase(it);
  if (!LeaseAlive()) {
    kvipc::SetWhy(why, "the session's lease is lost");
    return CLUSTER_ERROR_LEASE_LOST;
  }
  // Key and owner record go in one transaction. If the record stayed behind, the next owner would
  // find a foreign key in it and report the lock abandoned.
  Json txn = {{"compare", Json::array({KeyMadeAt(held.key, held.revision)})},
              {"success", Json::array({Delete(held.key), Delete(OwnerKey(name))})}};
  Json reply;
  kvStatus s = calls_.Call("/v3/kv/txn", txn, kvipc::DeadlineIn(ttl_), &reply, why);
  if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && lost())) return CLUSTER_ERROR_LEASE_LOST;
  if (KV_FAILED(s)) {
    std::lock_guard<std::mutex> g(mu_);
    to_delete_.push_back(txn.dump());
    cv_.notify_all();
    return s;
  }
  if (reply.value("succeeded", false)) return KV_OK;
  // The key is gone. With the lease alive only an earlier try of this very
  // release can have taken it (a call is tried again when an answer was lost).
  if (LeaseAlive()) return KV_OK;
  kvipc::SetWhy(why, "the lock's key was gone: the lease expired");
  return CLUSTER_ERROR_LEASE_LOST;
}

kvStatus ListClusterLocks(const ClusterConfig& config, Deadline deadline,
                          std::vector<ClusterLock>* out, std::string* why) {
  EtcdClient client(config.members);
  const std::string prefix = kKeyPrefix;
  Json reply;
  kvStatus s = client.Call("/v3/kv/range",
                           {{"key", Base64(prefix)}, {"range_end", Base64(RangeEnd(prefix))}},
                           deadline, &reply, why);
  if (KV_FAILED(s)) return s;
  struct Entry {
    int64_t revision;
    std::string key;
    ClusterParty party;
  };
  struct Raw {
    std::vector<Entry> line;
    Json owner;
  };
  std::map<std::string, Raw> by_name;
  const uint64_t now = WallMs();
  // A stamp of 0, or one ahead of this machine's clock, gives 0; subtracting 5000 from 4000 would
  // wrap to a huge unsigned number.
  auto since = [&](uint64_t then) { return then != 0 && then < now ? now - then : 0; };
  if (reply.contains("kvs") && reply["kvs"].is_array()) {
    for (const Json& kv : reply["kvs"]) {
      std::string key = Bytes(kv, "key");
      ParsedKey parsed;
      if (!ParseKey(key, &parsed)) continue;
      Json value = Json::parse(Bytes(kv, "value"), nullptr, false);
      if (!value.is_object()) value = Json::object();
      Raw& raw = by_name[parsed.name];
      if (!parsed.queue) {
        raw.owner = value;
        continue;
      }
      ClusterParty p;
      p.host = value.value("host", "?");
      p.process_id = value.value("pid", uint32_t(0));
      p.thread_id = value.value("thread", uint64_t(0));
      p.lease = parsed.lease;
      p.token = Int(kv, "create_revision");
      p.for_ms = since(value.value("since_ms", uint64_t(0)));
      raw.line.push_back({p.token, key, p});
    }
  }
  std::vector<ClusterLock> locks;
  for (auto& [name, raw] : by_name) {
    // etcd returns keys in byte order, which here is by lease number; arrival order is the create
    // revision.
    std::sort(raw.line.begin(), raw.line.end(),
              [](const Entry& a, const Entry& b) { return a.revision < b.revision; });
    ClusterLock lock;
    lock.name = name;
    std::string owner_key = raw.owner.is_object() ? raw.owner.value("key", "") : "";
    // The owner record must name the front key. While a lock passes on, the front session has not
    // yet written its own record, and held is false.
    lock.held = !raw.line.empty() && owner_key == raw.line.front().key;
    if (lock.held)
      raw.line.front().party.for_ms = since(raw.owner.value("granted_ms", uint64_t(0)));
    // The record names a key no longer in the line: that owner ended without a release, which
    // would have deleted the record.
    lock.abandoned =
        !owner_key.empty() && std::none_of(raw.line.begin(), raw.line.end(),
                                           [&](const Entry& e) { return e.key == owner_key; });
    for (auto& e : raw.line) lock.line.push_back(std::move(e.party));
    locks.push_back(std::move(lock));
  }
  *out = std::move(locks);
  return KV_OK;
}

}  // namespace kvcluster
