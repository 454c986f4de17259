/*
 * Reads the cluster's locks once, then follows a watch and turns each revision's key changes into
 * lock events. ClusterLockEvents keeps the keys and the locks last derived from them, and compares
 * the locks before and after a revision. ClusterEventWatch feeds it from a thread of its own and
 * gathers the events in ready_, which Next and Sync empty. The mutex guards ready_, seen_ and the
 * end state; the first load needs no lock, since it is done before the thread starts.
 */
#include "cluster_events.h"

#include <atomic>
#include <set>

#include "cluster_keys.h"
#include "process_ids.h"
#include "why.h"

namespace kvcluster {
namespace {

using kvipc::LockEvent;
using kvipc::LockEventKind;

// The watch holds the project's whole prefix: the locks, whatever else their
// layout keeps beside them, and the keys Sync writes.
constexpr char kWatchPrefix[] = "/kvipc/";
// Lies under kWatchPrefix, so the keys Sync writes come back through the same watch as the lock
// changes.
constexpr char kSyncPrefix[] = "/kvipc/sync/";

uint64_t NowNs() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kvipc::Clock::now().time_since_epoch())
          .count());
}

// Used for both the first read and the watch, so that the two cover the same keys. The gateway's
// JSON carries keys as base64.
Json WatchedRange() {
  return {{"key", Base64(kWatchPrefix)}, {"range_end", Base64(RangeEnd(kWatchPrefix))}};
}

}  // namespace

void ClusterLockEvents::Load(const Json& range_reply, uint64_t t_ns, std::vector<LockEvent>* out) {
  keys_.clear();
  if (range_reply.contains("kvs") && range_reply["kvs"].is_array())
    for (const Json& kv : range_reply["kvs"]) {
      KeyValue k = KeyValueOf(kv);
      keys_[k.key] = k;
    }
  revision_ = range_reply.contains("header") ? Int(range_reply["header"], "revision") : 0;
  locks_.clear();
  std::vector<KeyValue> all;
  for (const auto& [key, kv] : keys_) all.push_back(kv);
  for (ClusterLock& l : LocksFromKeys(all, 0)) {
    // Called for its connect events only: parties already in line get an id and a connect, but no
    // grant or wait.
    for (const ClusterParty& p : l.line) Client(p, t_ns, out);
    locks_[l.name] = std::move(l);
  }
}

void ClusterLockEvents::Apply(const Json& message, uint64_t t_ns, std::vector<LockEvent>* out) {
  if (!message.contains("events") || !message["events"].is_array()) return;
  const Json& events = message["events"];
  // A revision's changes are one transaction: the locks are read after all of them.
  for (size_t i = 0; i < events.size();) {
    const int64_t revision = events[i].contains("kv") ? Int(events[i]["kv"], "mod_revision") : 0;
    // Finds the end of the run sharing one mod_revision: events of revisions 7, 7, 8 are applied
    // as a pair and then a single one. Comparing between the two 7s would report a state that
    // never stood in the cluster.
    size_t end = i;
    while (end < events.size() && events[end].contains("kv") &&
           Int(events[end]["kv"], "mod_revision") == revision)
      ++end;
    if (end == i) end = i + 1;  // an event without its key: nothing to read
    // An event without its key has revision 0 and is passed over here too, since revision_ starts
    // at 0.
    if (revision <= revision_) {
      i = end;
      continue;
    }
    for (; i < end; ++i) {
      if (!events[i].contains("kv")) continue;
      KeyValue kv = KeyValueOf(events[i]["kv"]);
      // The JSON form leaves out an enum's default value, so a put usually arrives without a type.
      if (events[i].value("type", "PUT") == "DELETE")
        keys_.erase(kv.key);
      else
        keys_[kv.key] = kv;
    }
    revision_ = revision;
    std::vector<KeyValue> all;
    for (const auto& [key, kv] : keys_) all.push_back(kv);
    std::map<std::string, ClusterLock> now;
    for (ClusterLock& l : LocksFromKeys(all, 0)) now[l.name] = std::move(l);
    // Names from both sides are needed: a lock whose last key went is only in locks_, a new one
    // only in now. An empty ClusterLock stands in for the missing side.
    std::set<std::string> names;
    for (const auto& [name, l] : locks_) names.insert(name);
    for (const auto& [name, l] : now) names.insert(name);
    for (const std::string& name : names) {
      auto before = locks_.find(name);
      auto after = now.find(name);
      Changed(before == locks_.end() ? ClusterLock{name} : before->second,
              after == now.end() ? ClusterLock{name} : after->second, t_ns, out);
    }
    locks_ = std::move(now);
  }
}

// Compares the two lines by lease, not by position, because positions shift when someone ahead
// leaves. In each line the first `holders` entries hold the lock and the rest wait. With A holding
// and B waiting, then B alone holding, it emits A's release and then B's grant.
void ClusterLockEvents::Changed(const ClusterLock& was, const ClusterLock& is, uint64_t t_ns,
                                std::vector<LockEvent>* out) {
  auto place = [](const ClusterLock& l, int64_t lease) {
    for (size_t k = 0; k < l.line.size(); ++k)
      if (l.line[k].lease == lease) return int(k);
    return -1;
  };
  // The waiters left after the change, carried by each of its events: a line of 3 with 1 holder
  // gives 2.
  const uint32_t waiting = uint32_t(is.line.size() - is.holders);
  auto emit = [&](LockEventKind kind, const ClusterParty& p) {
    LockEvent e{};
    e.t_ns = t_ns;
    e.kind = kind;
    e.name = is.name;
    // May append a connect event first; as e is appended only at the end, a client's connect comes
    // before its first lock event.
    e.client_id = Client(p, t_ns, out);
    e.process_id = p.process_id;
    e.thread_id = p.thread_id;
    e.queue = waiting;
    if (!p.foreign) e.host = p.host;  // etcd's own lock tells no host
    out->push_back(std::move(e));
  };
  // Who left first, then who came or was granted, as the daemon tells a hand-over.
  for (size_t k = 0; k < was.line.size(); ++k) {
    const ClusterParty& p = was.line[k];
    if (place(is, p.lease) >= 0) continue;
    // A party that held the lock released it, or abandoned it if the abandoned mark is new with
    // this change; one that was still waiting gave up.
    if (k < was.holders)
      emit(is.abandoned && !was.abandoned ? LockEventKind::kAbandon : LockEventKind::kRelease, p);
    else
      emit(LockEventKind::kCancel, p);
  }
  // Granted after an owner whose lease ended holding it, seen or from before (a
  // waiter is granted in the very revision its predecessor's lease ended).
  const LockEventKind grant =
      was.abandoned || is.abandoned ? LockEventKind::kGrantAbandoned : LockEventKind::kGrant;
  for (size_t k = 0; k < is.line.size(); ++k) {
    const ClusterParty& p = is.line[k];
    const bool held = k < is.holders;
    // Not in the old line: a newcomer, granted at once or waiting. Formerly at or past was.holders
    // and now holding: a waiter whose turn came. Other parties produce no event.
    const int before = place(was, p.lease);
    if (before < 0)
      emit(held ? grant : LockEventKind::kWait, p);
    else if (held && size_t(before) >= was.holders)
      emit(grant, p);
  }
}

// Entries are not removed, so size() + 1 is always a fresh id, and a lease keeps its id across
// locks and revisions.
uint32_t ClusterLockEvents::Client(const ClusterParty& p, uint64_t t_ns,
                                   std::vector<LockEvent>* out) {
  auto it = clients_.find(p.lease);
  if (it != clients_.end()) return it->second;
  const uint32_t id = uint32_t(clients_.size() + 1);
  clients_[p.lease] = id;
  LockEvent e{};
  e.t_ns = t_ns;
  e.kind = LockEventKind::kConnect;
  e.client_id = id;
  e.process_id = p.process_id;
  e.thread_id = p.thread_id;
  if (!p.foreign) e.host = p.host;
  if (ancestors_) e.ancestors = ancestors_(p);
  out->push_back(std::move(e));
  return id;
}

ClusterEventWatch::ClusterEventWatch(const ClusterConfig& config,
                                     ClusterLockEvents::Ancestors ancestors)
    : config_(config),
      watch_client_(config.members, AttemptBound(config.ttl)),
      calls_(config.members, AttemptBound(config.ttl)),
      events_(std::move(ancestors)) {}

kvStatus ClusterEventWatch::Start(const ClusterConfig& config,
                                  ClusterLockEvents::Ancestors ancestors, kvipc::Deadline deadline,
                                  std::unique_ptr<ClusterEventWatch>* out, std::string* why) {
  std::unique_ptr<ClusterEventWatch> w(new ClusterEventWatch(config, std::move(ancestors)));
  Json reply;
  kvStatus s = w->calls_.Call("/v3/kv/range", WatchedRange(), deadline, &reply, why);
  if (KV_FAILED(s)) return s;
  w->events_.Load(reply, NowNs(), &w->ready_);
  // The thread keeps a raw pointer to the heap object, which stays put when the unique_ptr is
  // moved out; the destructor joins the thread before the object goes.
  w->thread_ = std::thread([p = w.get()] { p->Run(); });
  *out = std::move(w);
  return KV_OK;
}

ClusterEventWatch::~ClusterEventWatch() {
  // Must come before the join: the watch runs without a deadline, so the join could otherwise wait
  // forever.
  watch_client_.Interrupt();
  if (thread_.joinable()) thread_.join();
}

void ClusterEventWatch::Run() {
  Json create = WatchedRange();
  // Starts right after the loaded state, so no change falls between the two: a range read at
  // revision 41 is watched from 42. Sent as a string, the JSON form of a 64-bit integer.
  create["start_revision"] = std::to_string(events_.revision() + 1);
  std::string why;
  kvStatus s = watch_client_.Watch(
      create, kvipc::kNoDeadline,
      [&](const Json& message) {
        std::vector<LockEvent> events;
        const uint64_t t = NowNs();
        std::lock_guard<std::mutex> g(mu_);
        events_.Apply(message, t, &events);
        if (message.contains("events") && message["events"].is_array())
          for (const Json& e : message["events"])
            if (e.contains("kv")) {
              // Noted under the same lock that adds the message's events to ready_, so when Sync
              // sees its key, the events of earlier changes are already there to take.
              std::string key = Bytes(e["kv"], "key");
              if (key.rfind(kSyncPrefix, 0) == 0) seen_[key] = Int(e["kv"], "mod_revision");
            }
        ready_.insert(ready_.end(), events.begin(), events.end());
        cv_.notify_all();
        return true;
      },
      &why);
  std::lock_guard<std::mutex> g(mu_);
  ended_ = true;
  // A watch that finishes without an error has still ended, so end_ is made a failure in either
  // case.
  end_ = KV_SUCCEEDED(s) ? IPC_ERROR_DISCONNECTED : s;
  end_why_ = why.empty() ? "the watch ended" : why;
  cv_.notify_all();
}

kvStatus ClusterEventWatch::Next(kvipc::Deadline deadline, std::vector<LockEvent>* out,
                                 std::string* why) {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait_until(g, deadline, [&] { return !ready_.empty() || ended_; });
  // Checked before ended_, so events gathered before the watch ended are still delivered; its
  // failure is told by a later call.
  if (!ready_.empty()) {
    out->insert(out->end(), ready_.begin(), ready_.end());
    ready_.clear();
    return KV_OK;
  }
  if (ended_) {
    kvipc::SetWhy(why, end_why_);
    return end_;
  }
  return IPC_ERROR_TIMEOUT;
}

kvStatus ClusterEventWatch::Sync(kvipc::Deadline deadline, std::vector<LockEvent>* out,
                                 std::string* why) {
  // Shared by all watches of the process; with the host name and process id it gives each call a
  // key of its own.
  static std::atomic<unsigned> count{0};
  const std::string key = kSyncPrefix + kvipc::HostName() + "-" +
                          std::to_string(kvipc::CurrentProcessId()) + "-" + std::to_string(++count);
  Json reply;
  kvStatus s = calls_.Call("/v3/kv/put", {{"key", Base64(key)}, {"value", Base64("")}}, deadline,
                           &reply, why);
  if (KV_FAILED(s)) return s;
  const int64_t written = Int(reply["header"], "revision");
  bool seen = false, ended = false;
  {
    std::unique_lock<std::mutex> g(mu_);
    // The watch delivers revisions in order, so once the key is seen at the put's revision,
    // earlier changes have come through. The wait also stops when the watch ends, hence the
    // correction of seen below.
    seen = cv_.wait_until(g, deadline, [&] {
      auto it = seen_.find(key);
      return ended_ || (it != seen_.end() && it->second >= written);
    });
    ended = ended_;
    seen = seen && !ended;
    // Handed over on a timeout or an ended watch too, so the caller should read out even when the
    // call fails.
    out->insert(out->end(), ready_.begin(), ready_.end());
    ready_.clear();
    if (ended) kvipc::SetWhy(why, end_why_), s = end_;
  }
  Json gone;
  // Runs after mu_ is released, so the watch thread is not held up, and with a deadline of its
  // own, since the caller's may have passed. Its outcome does not change the result.
  calls_.Call("/v3/kv/deleterange", {{"key", Base64(key)}},
              kvipc::DeadlineIn(AttemptBound(config_.ttl)), &gone, nullptr);
  if (seen) return KV_OK;
  return ended ? s : IPC_ERROR_TIMEOUT;
}

}  // namespace kvcluster
