#include "cluster_session.h"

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

// The compare "the range [key, end) holds no key" (etcd compares a missing key's
// create revision as 0).
Json EmptyRange(const std::string& key, const std::string& end) {
  return {{"key", Base64(key)},
          {"range_end", Base64(end)},
          {"target", "CREATE"},
          {"result", "EQUAL"},
          {"create_revision", "0"}};
}

// The range of the keys a waiter waits behind: every key of the line for an
// exclusive one, the exclusive keys for a shared one.
std::string WaitEnd(const std::string& name, bool shared) {
  return shared ? WriterEnd(name) : RangeEnd(LinePrefix(name));
}

// The newest two keys of [key, end) made before `below` (0: any), with values.
Json Newest(const std::string& key, const std::string& end, int64_t below) {
  Json range = {{"key", Base64(key)},
                {"range_end", Base64(end)},
                {"sort_order", "DESCEND"},
                {"sort_target", "CREATE"},
                {"limit", "2"}};
  if (below > 0) range["max_create_revision"] = std::to_string(below - 1);
  return {{"request_range", range}};
}

size_t KvCount(const Json& range) {
  return range.contains("kvs") && range["kvs"].is_array() ? range["kvs"].size() : 0;
}

Json KeyMadeAt(const std::string& key, int64_t revision) {
  return {{"key", Base64(key)},
          {"target", "CREATE"},
          {"result", "EQUAL"},
          {"create_revision", std::to_string(revision)}};
}

Json FenceAt(const std::string& fence, int64_t revision) {
  return {{"key", Base64(fence)},
          {"target", "MOD"},
          {"result", "EQUAL"},
          {"mod_revision", std::to_string(revision)}};
}

// The compare "the key was last written at `revision` or before" (or is not there).
Json WrittenBy(const std::string& key, int64_t revision) {
  return {{"key", Base64(key)},
          {"target", "MOD"},
          {"result", "LESS"},
          {"mod_revision", std::to_string(revision + 1)}};
}

Json ValueIs(const std::string& key, const std::string& value) {
  return {{"key", Base64(key)}, {"target", "VALUE"}, {"result", "EQUAL"}, {"value", Base64(value)}};
}

// The empty answers below are never destroyed, as every object a session's thread
// may read: such a thread may still run while the process exits.
const Json& Response(const Json& txn, size_t i, const char* kind) {
  static const Json& kNone = *new Json(Json::object());
  if (!txn.contains("responses") || !txn["responses"].is_array() || txn["responses"].size() <= i)
    return kNone;
  const Json& r = txn["responses"][i];
  return r.contains(kind) ? r[kind] : kNone;
}

const Json& FirstKv(const Json& range) {
  static const Json& kNone = *new Json();
  if (!range.contains("kvs") || !range["kvs"].is_array() || range["kvs"].empty()) return kNone;
  return range["kvs"][0];
}

// Whether the record read at a grant names someone else: its owner's lease
// expired holding the lock (a release deletes the record, and no exclusive key
// older than the grant's is left).
bool Abandoned(const Json& record_range, const std::string& own_key) {
  const Json& kv = FirstKv(record_range);
  if (kv.is_null()) return false;
  Json record = Json::parse(Bytes(kv, "value"), nullptr, false);
  return !(record.is_object() && record.value("key", "") == own_key);
}

// Whether a key's value is one of ours (then its session has a fence), not one
// of etcd's own lock (empty).
bool OurValue(const std::string& value) {
  Json v = Json::parse(value, nullptr, false);
  return v.is_object() && v.contains("host");
}

}  // namespace

// Half a TTL at most per member, so that a silent one leaves time for another
// before the lease is given up.
std::chrono::milliseconds AttemptBound(std::chrono::seconds ttl) {
  // A TTL of 10 s gives min(3 s, 5 s) = 3 s per attempt, a TTL of 2 s gives 1 s.
  return std::min<std::chrono::milliseconds>(std::chrono::seconds(3),
                                             std::chrono::milliseconds(ttl) / 2);
}

Deadline OpenBound(const ClusterConfig& config, bool wait, Deadline deadline) {
  return wait ? deadline : std::min(deadline, kvipc::DeadlineIn(AttemptBound(config.ttl)));
}

kvStatus ClusterSession::Open(const ClusterConfig& config, std::unique_ptr<ClusterSession>* out,
                              std::string* why, Deadline deadline) {
  if (config.members.empty()) {
    kvipc::SetWhy(why, "no cluster members given");
    return KV_ERROR_INVALID_ARG;
  }
  EtcdClient client(config.members, AttemptBound(config.ttl));
  Json reply;
  auto sent = Clock::now();
  kvStatus s = client.Call("/v3/lease/grant", {{"TTL", std::to_string(config.ttl.count())}},
                           std::min(deadline, kvipc::DeadlineIn(config.ttl)), &reply, why);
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
  static const std::string& host = *new std::string(kvipc::HostName());  // as kNone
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
    if (failing || !leftovers_.empty()) next = std::min(next, Clock::now() + kRetryPause);
    cv_.wait_until(g, next, [&] { return stopping_ || lost_ || !notes_.empty(); });
    if (stopping_ || lost_) break;
    auto now = Clock::now();
    if (now >= renewed_ + ttl_) {
      g.unlock();
      MarkLost("no renewal of the lease came through for " + std::to_string(ttl_.count()) + " s");
      return;
    }
    if (now >= renewed_ + Renewal()) {
      Deadline bound = renewed_ + ttl_;
      g.unlock();
      Json reply;
      std::string why;
      kvStatus s = keeper_calls_.Call("/v3/lease/keepalive", {{"ID", std::to_string(lease_)}},
                                      bound, &reply, &why);
      const Json& result = reply.contains("result") ? reply["result"] : reply;
      if (s == CLUSTER_ERROR_LEASE_LOST || (KV_SUCCEEDED(s) && Int(result, "TTL") <= 0)) {
        MarkLost("the cluster no longer knows the lease (it expired)");
        return;
      }
      g.lock();
      failing = KV_FAILED(s);
      if (!failing) renewed_ = now;
      continue;
    }
    if (!notes_.empty()) {
      // Sent once: each is guarded by the key of its grant, so one applied late
      // does nothing, and one lost costs only an "abandoned" not told.
      Json txn = std::move(notes_.front());
      notes_.erase(notes_.begin());
      g.unlock();
      Json reply;
      keeper_calls_.Call("/v3/kv/txn", txn, kvipc::DeadlineIn(Renewal()), &reply, nullptr);
      g.lock();
      continue;
    }
    if (leftovers_.empty()) continue;
    auto it = leftovers_.begin();
    std::string name = it->first;
    Leftover l = std::move(it->second);
    leftovers_.erase(it);
    settling_ = name;
    g.unlock();
    std::string why;
    kvStatus s = Settle(&keeper_calls_, l, kvipc::DeadlineIn(ttl_), &why);
    g.lock();
    settling_.clear();
    // A failure leaves it for the next round; an acquire of the name since then
    // waited for this one, so nothing newer is there.
    if (KV_FAILED(s) && !leftovers_.count(name)) leftovers_[name] = std::move(l);
    cv_.notify_all();
  }
}

size_t ClusterSession::unsettled() const {
  std::lock_guard<std::mutex> g(mu_);
  return leftovers_.size() + (settling_.empty() ? 0 : 1);
}

int64_t ClusterSession::fence() const {
  std::lock_guard<std::mutex> g(mu_);
  return fence_;
}

void ClusterSession::SetFence(int64_t revision) {
  std::lock_guard<std::mutex> g(mu_);
  fence_ = std::max(fence_, revision);
}

void ClusterSession::Leave(const std::string& name, Leftover l) {
  {
    std::lock_guard<std::mutex> g(mu_);
    leftovers_[name] = std::move(l);
  }
  cv_.notify_all();
}

kvStatus ClusterSession::Retire(EtcdClient* calls, const Leftover& l, Deadline deadline, bool* gone,
                                std::string* why, bool first) {
  const std::string fence = FenceKey(lease_);
  const std::string removal =
      Json{{"key", l.key}, {"revision", std::to_string(l.revision)}, {"first", first}}.dump();
  Json txn = {{"compare", Json::array({KeyMadeAt(l.key, l.revision)})},
              {"success", Json::array({Delete(l.key), Put(fence, removal, lease_)})},
              {"failure", Json::array({Put(fence, "", lease_)})}};
  ParsedKey parsed;
  ParseKey(l.key, &parsed);
  const std::string record = RecordKey(parsed.name);
  // A record written before the grant names an owner gone by then: one that died
  // holding it, whose mark this grant has told (or its record write came too late).
  if (l.granted_at != 0)
    txn["success"].push_back({{"request_txn",
                               {{"compare", Json::array({WrittenBy(record, l.granted_at)})},
                                {"success", Json::array({Delete(record)})}}}});
  if (!l.record.empty())
    txn["success"].push_back({{"request_txn",
                               {{"compare", Json::array({ValueIs(record, l.record)})},
                                {"success", Json::array({Delete(record)})}}}});
  Json reply;
  kvStatus s = calls->Call("/v3/kv/txn", txn, deadline, &reply, why);
  if (KV_FAILED(s)) return s;
  SetFence(Int(reply["header"], "revision"));
  if (gone) *gone = !reply.value("succeeded", false);
  return KV_OK;
}

kvStatus ClusterSession::Settle(EtcdClient* calls, Leftover l, Deadline deadline,
                                std::string* why) {
  if (l.revision == 0) {
    Json txn = {{"success", Json::array({Put(FenceKey(lease_), "", lease_), Get(l.key)})}};
    Json reply;
    kvStatus s = calls->Call("/v3/kv/txn", txn, deadline, &reply, why);
    if (KV_FAILED(s)) return s;
    SetFence(Int(reply["header"], "revision"));
    l.revision = Int(FirstKv(Response(reply, 1, "response_range")), "create_revision");
    if (l.revision == 0) return KV_OK;  // never made, and now never will be
  }
  return Retire(calls, l, deadline, nullptr, why);
}

kvStatus ClusterSession::SettleFirst(const std::string& name, Deadline deadline, std::string* why) {
  Leftover l;
  {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait_until(g, deadline, [&] { return settling_ != name || lost_; });
    if (settling_ == name) {
      kvipc::SetWhy(why, "an earlier call's key was still being taken out of the line");
      return IPC_ERROR_TIMEOUT;
    }
    auto it = leftovers_.find(name);
    if (it == leftovers_.end()) return KV_OK;
    l = std::move(it->second);
    leftovers_.erase(it);
  }
  kvStatus s = Settle(&calls_, l, Bound(deadline), why);
  if (KV_FAILED(s)) Leave(name, std::move(l));
  return s;
}

kvStatus ClusterSession::Acquire(std::string_view name_view, bool wait, Deadline deadline,
                                 int64_t* token, std::string* why, bool shared) {
  if (!kvipc::IsValidLockName(name_view)) return LOCK_ERROR_BAD_NAME;
  std::string name(name_view);
  if (held_.count(name)) return LOCK_ERROR_ALREADY_HELD;
  if (!LeaseAlive()) {
    kvipc::SetWhy(why, "the session's lease is lost");
    return CLUSTER_ERROR_LEASE_LOST;
  }
  kvStatus s = SettleFirst(name, deadline, why);
  if (KV_FAILED(s)) return lost() ? CLUSTER_ERROR_LEASE_LOST : s;
  const std::string line = LinePrefix(name), record = RecordKey(name), fence_key = FenceKey(lease_);
  const std::string key = QueueKey(name, lease_, shared);
  Leftover mine{key, 0, shared ? "" : Json{{"key", key}, {"granted_ms", WallMs()}}.dump()};
  // Made only while the fence is where the session last saw it and the key is not
  // there: a copy of this request applied late, or twice, makes nothing. Then a
  // line with nobody to wait for is taken at once (the key, and the record read
  // and written: an exclusive grant's own, or cleared by a shared one), or the key
  // joins the line (when waiting) and the same transaction reads the key it waits
  // for. When the key is there, the reply says what an earlier attempt did.
  for (int round = 0;; ++round) {
    Json grant = Json::array({Put(key, QueueValue(), lease_), Get(record),
                              shared ? Delete(record) : Put(record, mine.record, 0)});
    Json join = Json::array();
    if (wait) {
      join = Json::array({Put(key, QueueValue(), lease_), Newest(line, WaitEnd(name, shared), 0)});
      if (shared) join.push_back(Newest(line, RangeEnd(line), 0));
    }
    Json inner = {{"compare", Json::array({EmptyRange(line, WaitEnd(name, shared))})},
                  {"success", grant},
                  {"failure", join}};
    const int64_t seen = fence();
    Json made = Json::array({{{"request_txn", inner}}});
    // The fence is made with the session's first key, so that whoever waits behind
    // any key of the session can watch it from then on.
    if (seen == 0) made.push_back(Put(fence_key, "", lease_));
    Json txn = {{"compare", Json::array({FenceAt(fence_key, seen), KeyMadeAt(key, 0)})},
                {"success", made},
                {"failure", Json::array({Get(key), Get(fence_key), Get(record)})}};
    Json reply;
    bool unsure = false;
    // A try answers within one attempt bound when no member answers, as its
    // session's opening did, not after a TTL of retries; a member that took it
    // and went silent may have applied it, so one more attempt reads what it did.
    bool read_back = false;
    auto attempt = [&] {
      return wait ? deadline : std::min(deadline, kvipc::DeadlineIn(AttemptBound(ttl_)));
    };
    do {
      s = calls_.Call("/v3/kv/txn", txn, Bound(attempt()), &reply, why, &unsure);
      read_back = !wait && !read_back && Passing(s) && unsure;
    } while ((wait && Passing(s) && Clock::now() < deadline && LeaseAlive()) || read_back);
    if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && lost())) return CLUSTER_ERROR_LEASE_LOST;
    if (KV_FAILED(s)) {  // the key may have been made, or be made yet
      Leave(name, mine);
      return s;
    }
    const int64_t revision = Int(reply["header"], "revision");
    if (reply.value("succeeded", false)) {
      if (seen == 0) SetFence(revision);
      const Json& answer = Response(reply, 0, "response_txn");
      if (answer.value("succeeded", false)) {
        mine.revision = mine.granted_at = revision;
        held_[name] = mine;
        if (token) *token = revision;
        const Json& read = Response(answer, 1, "response_range");
        bool abandoned = shared ? !FirstKv(read).is_null() : Abandoned(read, key);
        return abandoned ? KV_LOCK_ABANDONED : KV_OK;
      }
      if (wait) {
        mine.revision = revision;
        return WaitInLine(name, mine, shared, &answer, deadline, token, why);
      }
      if (unsure) Leave(name, mine);  // a first attempt may yet find the line free
      return LOCK_ERROR_BUSY;
    }
    const Json& key_kv = FirstKv(Response(reply, 0, "response_range"));
    const int64_t made_at = Int(key_kv, "create_revision");
    const int64_t fence_at = Int(FirstKv(Response(reply, 1, "response_range")), "mod_revision");
    // Made by an earlier attempt of this very request: nothing older of this
    // session can be there (SettleFirst, and every key the session took out moved
    // the fence on); the session's first key made the fence in its own revision.
    if (made_at != 0 && (fence_at == seen || (seen == 0 && fence_at == made_at))) {
      mine.revision = made_at;
      SetFence(fence_at);
      // A try makes its key only when granted; an exclusive grant wrote its record.
      if ((shared && !wait) || (!shared && Bytes(FirstKv(Response(reply, 2, "response_range")),
                                                 "value") == mine.record)) {
        mine.granted_at = made_at;
        held_[name] = mine;  // granted (whether it was abandoned, that answer knew)
        if (token) *token = made_at;
        return KV_OK;
      }
      if (wait) return WaitInLine(name, mine, shared, nullptr, deadline, token, why);
    }
    // The fence moved (a request of the session's own, applied late), or the key
    // stands in line for a try: take it out, and ask again under the fence as it is.
    SetFence(fence_at);
    if (made_at != 0) {
      mine.revision = made_at;
      s = Retire(&calls_, mine, Bound(deadline), nullptr, why);
      if (KV_FAILED(s)) {
        Leave(name, mine);
        return lost() ? CLUSTER_ERROR_LEASE_LOST : s;
      }
    }
    if (!wait && made_at != 0) return LOCK_ERROR_BUSY;
    if (round >= 2 || Clock::now() >= deadline) {
      kvipc::SetWhy(why, "the session's fence kept moving: " + reply.dump());
      return IPC_ERROR_PROTOCOL;
    }
  }
}

kvStatus ClusterSession::Granted(const std::string& name, Leftover mine, bool shared,
                                 bool abandoned, int64_t at, int64_t* token) {
  mine.granted_at = at;
  held_[name] = mine;
  if (token) *token = mine.revision;
  const std::string record = RecordKey(name);
  Json note;
  if (!shared) {
    note = {{"compare", Json::array({KeyMadeAt(mine.key, mine.revision)})},
            {"success", Json::array({Put(record, mine.record, 0)})}};
  } else if (abandoned) {  // the dead owner's record, not one written since
    note = {{"compare", Json::array({KeyMadeAt(mine.key, mine.revision), WrittenBy(record, at)})},
            {"success", Json::array({Delete(record)})}};
  }
  if (!note.is_null()) {
    {
      std::lock_guard<std::mutex> g(mu_);
      notes_.push_back(std::move(note));
    }
    cv_.notify_all();
  }
  return abandoned ? KV_LOCK_ABANDONED : KV_OK;
}

kvStatus ClusterSession::WaitInLine(const std::string& name, const Leftover& mine, bool shared,
                                    const Json* joined, Deadline deadline, int64_t* token,
                                    std::string* why) {
  const std::string line = LinePrefix(name), end = WaitEnd(name, shared), record = RecordKey(name);
  const int64_t revision = mine.revision;
  auto leave = [&](kvStatus s) {
    if (s == CLUSTER_ERROR_LEASE_LOST) return s;
    if (KV_FAILED(Retire(&calls_, mine, kvipc::DeadlineIn(kRevokeBound), nullptr, nullptr)))
      Leave(name, mine);
    return s;
  };
  // The key to wait for from a read of the newest older keys (of the kind waited
  // for, and of the whole line).
  auto predecessor = [&](const Json& kind, size_t skip, bool oldest, int64_t read_at) {
    const Json& kv = kind["kvs"][skip];
    return Predecessor{
        Bytes(kv, "key"), Bytes(kv, "value"), Int(kv, "create_revision"), read_at, false, oldest};
  };
  Predecessor p;
  bool known = false;
  if (joined) {
    // Read in the join's own revision, just after the key was made: every other
    // key of the line is older. An exclusive key reads itself first.
    const Json& kind = Response(*joined, 1, "response_range");
    const size_t skip = shared ? 0 : 1;
    if (KvCount(kind) > skip) {
      const int64_t count = Int(kind, "count");
      p = predecessor(kind, skip, false, revision);
      p.only = count == int64_t(skip) + 1;
      p.oldest = shared ? Int(Response(*joined, 2, "response_range"), "count") == 2 : p.only;
      known = true;
    }
  }
  while (true) {
    if (!known) {
      Json txn = {{"success", Json::array({Get(mine.key), Newest(line, end, revision),
                                           Newest(line, RangeEnd(line), revision), Get(record)})}};
      Json reply;
      kvStatus s = calls_.Call("/v3/kv/txn", txn, Bound(deadline), &reply, why);
      if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && !LeaseAlive()))
        return leave(CLUSTER_ERROR_LEASE_LOST);
      if (Passing(s) && Clock::now() < deadline) continue;
      if (KV_FAILED(s)) return leave(s);
      if (FirstKv(Response(reply, 0, "response_range")).is_null()) {
        kvipc::SetWhy(why, "the session's key left the line: its lease expired");
        MarkLost("the lease expired while waiting for '" + name + "'");
        return CLUSTER_ERROR_LEASE_LOST;
      }
      const int64_t read_at = Int(reply["header"], "revision");
      const Json& kind = Response(reply, 1, "response_range");
      if (KvCount(kind) == 0) {  // nobody left to wait for
        if (!LeaseAlive()) return leave(CLUSTER_ERROR_LEASE_LOST);
        const Json& read = Response(reply, 3, "response_range");
        bool abandoned = shared ? !FirstKv(read).is_null() : Abandoned(read, mine.key);
        return Granted(name, mine, shared, abandoned, read_at, token);
      }
      p = predecessor(kind, 0, KvCount(Response(reply, 2, "response_range")) == 1, read_at);
      p.only = KvCount(kind) == 1;
    }
    known = false;
    if (Clock::now() >= deadline) {
      kvipc::SetWhy(why, "the deadline passed while waiting in line");
      return leave(IPC_ERROR_TIMEOUT);
    }
    // Our predecessor's fence says how its key went; a key of etcd's own lock is
    // watched itself.
    ParsedKey parsed;
    const bool ours = OurValue(p.value) && ParseKey(p.key, &parsed) && parsed.queue;
    Json create = {{"key", Base64(ours ? FenceKey(parsed.lease) : p.key)},
                   {"start_revision", std::to_string(p.read_at + 1)}};
    if (!ours) create["filters"] = Json::array({"NOPUT"});
    bool removed = false, expired = false, first = false;
    int64_t at = 0;
    kvStatus s = calls_.Watch(
        create, Bound(deadline),
        [&](const Json& m) {
          if (m.value("canceled", false)) return false;
          if (!m.contains("events") || !m["events"].is_array()) return true;
          for (const Json& e : m["events"]) {
            if (!e.is_object() || !e.contains("kv")) continue;
            const Json& kv = e["kv"];
            const bool deleted = e.contains("type") && e["type"] == "DELETE";
            Json v = deleted ? Json() : Json::parse(Bytes(kv, "value"), nullptr, false);
            if (deleted ||
                (v.is_object() && v.contains("key") && v["key"] == p.key &&
                 v.contains("revision") && v["revision"] == std::to_string(p.revision))) {
              removed = true;
              expired = deleted && ours;
              first = !deleted && v.contains("first") && v["first"] == true;
              at = Int(kv, "mod_revision");
              return false;
            }
          }
          return true;
        },
        why);
    if (s == KV_ERROR_NOT_AVAILABLE || lost()) return leave(CLUSTER_ERROR_LEASE_LOST);
    if (!removed) {
      if (s == IPC_ERROR_TIMEOUT && Clock::now() >= deadline) {
        kvipc::SetWhy(why, "the deadline passed while waiting in line");
        return leave(IPC_ERROR_TIMEOUT);
      }
      if (KV_FAILED(s) && s != IPC_ERROR_TIMEOUT) return leave(s);
      continue;  // cancelled, or quiet for a TTL: read again
    }
    // Granted from the watch alone when nobody else was older (or the owner left),
    // else read again.
    if (expired ? p.oldest : (p.only || first)) {
      if (!LeaseAlive()) return leave(CLUSTER_ERROR_LEASE_LOST);
      return Granted(name, mine, shared, expired, at, token);
    }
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
  Leftover held = it->second;
  held_.erase(it);
  if (!LeaseAlive()) {
    kvipc::SetWhy(why, "the session's lease is lost");
    return CLUSTER_ERROR_LEASE_LOST;
  }
  bool gone = false;
  // An exclusive holder was the oldest of its line: its successor needs to ask nothing.
  kvStatus s = Retire(&calls_, held, kvipc::DeadlineIn(ttl_), &gone, why, !held.record.empty());
  if (s == KV_ERROR_NOT_AVAILABLE || (KV_FAILED(s) && lost())) return CLUSTER_ERROR_LEASE_LOST;
  if (KV_FAILED(s)) {
    Leave(std::string(name), std::move(held));
    return s;
  }
  // The key gone: every delete is guarded by the revision the session saw, so with
  // the lease alive only an earlier attempt of this very release can have taken it.
  if (!gone || LeaseAlive()) return KV_OK;
  kvipc::SetWhy(why, "the lock's key was gone: the lease expired");
  return CLUSTER_ERROR_LEASE_LOST;
}

std::vector<ClusterLock> LocksFromKeys(const std::vector<KeyValue>& keys, uint64_t now_ms) {
  struct Entry {
    int64_t revision;
    std::string key;
    ClusterParty party;
  };
  struct Raw {
    std::vector<Entry> line;
    Json record = Json::object();
  };
  std::map<std::string, Raw> by_name;
  auto since = [&](uint64_t then) { return then != 0 && then < now_ms ? now_ms - then : 0; };
  for (const KeyValue& kv : keys) {
    ParsedKey parsed;
    if (!ParseKey(kv.key, &parsed)) continue;
    Json value = Json::parse(kv.value, nullptr, false);
    if (!value.is_object()) value = Json::object();
    Raw& raw = by_name[parsed.name];
    if (!parsed.queue) {
      raw.record = value;
      continue;
    }
    ClusterParty p;
    p.host = value.value("host", "?");
    p.process_id = value.value("pid", uint32_t(0));
    p.thread_id = value.value("thread", uint64_t(0));
    p.lease = parsed.lease;
    p.token = kv.create_revision;
    p.for_ms = since(value.value("since_ms", uint64_t(0)));
    p.shared = parsed.shared;
    p.foreign = !OurValue(kv.value);
    raw.line.push_back({p.token, kv.key, p});
  }
  std::vector<ClusterLock> locks;
  for (auto& [name, raw] : by_name) {
    std::sort(raw.line.begin(), raw.line.end(),
              [](const Entry& a, const Entry& b) { return a.revision < b.revision; });
    ClusterLock lock;
    lock.name = name;
    // The oldest key holds it; when that is shared, so does every shared key
    // before the first exclusive one.
    while (lock.holders < raw.line.size() &&
           (lock.holders == 0 || (raw.line[0].party.shared && raw.line[lock.holders].party.shared)))
      ++lock.holders;
    lock.held = lock.holders > 0;
    std::string record_key = raw.record.value("key", "");
    if (lock.held && record_key == raw.line.front().key)
      raw.line.front().party.for_ms = since(raw.record.value("granted_ms", uint64_t(0)));
    lock.abandoned =
        !record_key.empty() && std::none_of(raw.line.begin(), raw.line.end(),
                                            [&](const Entry& e) { return e.key == record_key; });
    for (auto& e : raw.line) lock.line.push_back(std::move(e.party));
    locks.push_back(std::move(lock));
  }
  return locks;
}

KeyValue KeyValueOf(const Json& kv) {
  return {Bytes(kv, "key"), Bytes(kv, "value"), Int(kv, "create_revision"),
          Int(kv, "mod_revision")};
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
  std::vector<KeyValue> keys;
  if (reply.contains("kvs") && reply["kvs"].is_array())
    for (const Json& kv : reply["kvs"]) keys.push_back(KeyValueOf(kv));
  *out = LocksFromKeys(keys, WallMs());
  return KV_OK;
}

}  // namespace kvcluster
