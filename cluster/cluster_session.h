#ifndef CLUSTER_CLUSTER_SESSION_H_
#define CLUSTER_CLUSTER_SESSION_H_

// Named locks in an etcd cluster. A ClusterSession is one owner: one lease, kept
// alive by a thread of its own for as long as the session lives, and the locks
// taken under it. Each lock is a line of keys on their sessions' leases, laid out
// as etcd's own lock lays them out (cluster_keys.h), ordered by the revision that
// made them: the oldest is the owner; an exclusive waiter waits for the key just
// older than its own to go, a shared one for the exclusive key just older than
// its own (shared holders share the front of the line). A waiter learns from the
// watch alone that it holds the lock: it watches its predecessor's fence, which
// the predecessor's removal puts (naming the key it took out, and whether that
// key was the owner) and the predecessor's lease's end deletes; a key of etcd's
// own lock (no fence) is watched itself. A grant of an empty line writes the
// record of the last exclusive grant in its own transaction; a grant from the
// watch leaves that write to the session's thread, after the grant. A release
// deletes its key and the record together, while a lease that expires takes only
// its keys, so the next owner learns that its predecessor died holding the lock
// (KV_LOCK_ABANDONED) from the fence's deletion, or from a record naming a key
// that is gone. The fencing token of a grant is the revision of its key.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cluster_config.h"
#include "etcd_client.h"

namespace kvcluster {

class ClusterSession {
 public:
  // Grants a lease of config.ttl (etcd may raise it to its minimum) and starts
  // keeping it alive. CLUSTER_ERROR_UNREACHABLE, CLUSTER_ERROR_NO_LEADER,
  // CLUSTER_ERROR_NO_SPACE or IPC_ERROR_TIMEOUT when the cluster does not grant one
  // by the deadline or within the TTL, whichever comes first (OpenBound gives the
  // deadline for the call the session is opened for); *why says more. Any thread.
  static kvStatus Open(const ClusterConfig& config, std::unique_ptr<ClusterSession>* out,
                       std::string* why = nullptr, kvipc::Deadline deadline = kvipc::kNoDeadline);
  // Stops the keeping and revokes the lease, which frees every lock still held
  // (if the cluster cannot be reached, the lease ends by itself one TTL later).
  ~ClusterSession();
  ClusterSession(const ClusterSession&) = delete;
  ClusterSession& operator=(const ClusterSession&) = delete;

  // Takes the lock. With wait, stands in line in revision order until granted or
  // the deadline passes (then leaves the line: IPC_ERROR_TIMEOUT); without,
  // LOCK_ERROR_BUSY at once when anyone holds it or waits for it, and an answer
  // within one attempt bound (AttemptBound) whatever the deadline when no member
  // answers (two when one took the request and went silent: it is read back). KV_OK, or
  // KV_LOCK_ABANDONED when the previous owner's lease expired holding it; *token
  // (when not null) the grant's fencing token, increasing for each grant of a name.
  // Failures: LOCK_ERROR_BAD_NAME, LOCK_ERROR_ALREADY_HELD (this session holds or
  // waits for it), CLUSTER_ERROR_LEASE_LOST (at once, also for a blocked call, when
  // the lease is lost), CLUSTER_ERROR_UNREACHABLE, CLUSTER_ERROR_NO_LEADER,
  // IPC_ERROR_TIMEOUT (etcd's own). One thread at a time.
  // With shared, the lock is held together with other shared holders: granted when
  // no exclusive key is older than the session's, and a try is BUSY only while an
  // exclusive key is in the line (an exclusive acquire waits for every older key).
  kvStatus Acquire(std::string_view name, bool wait, kvipc::Deadline deadline = kvipc::kNoDeadline,
                   int64_t* token = nullptr, std::string* why = nullptr, bool shared = false);

  // Gives the lock back: KV_OK; LOCK_ERROR_NOT_OWNER or LOCK_ERROR_BAD_NAME without
  // asking; CLUSTER_ERROR_LEASE_LOST when the lease ended first (the lock may be
  // someone else's now); CLUSTER_ERROR_UNREACHABLE or CLUSTER_ERROR_NO_LEADER when
  // the release could not be made: the session keeps trying in the background, and
  // the lock is free at the latest when the lease ends. The name is no longer held
  // by the session in every case. One thread at a time.
  kvStatus Release(std::string_view name, std::string* why = nullptr);

  // Called once, on the session's own thread, at the moment the lease is found
  // lost (etcd no longer knows it, or no renewal came through for a TTL), with
  // CLUSTER_ERROR_LEASE_LOST. Set before taking locks. Any thread.
  void OnLost(std::function<void(kvStatus, const std::string& why)> fn);
  // Whether the lease is lost (then every call fails with CLUSTER_ERROR_LEASE_LOST).
  bool lost() const;
  // Whether the lease certainly lives, by the clock: renewed less than a TTL ago,
  // counted from when the last renewal etcd confirmed was sent. A process paused
  // past that hears it here at once, before the session's thread has woken to
  // say so; the session is then lost (OnLost called). Any thread.
  bool LeaseAlive();
  // Give the session up from another thread, in two steps so that a shutdown can
  // stop every session before it frees any lock (else a waiter of one session
  // would be granted what another's revoke frees). Stop: a blocked call returns and
  // every later call fails with CLUSTER_ERROR_LEASE_LOST (OnLost is not called).
  // Revoke: the lease ends, so its locks are free, each next owner told
  // KV_LOCK_ABANDONED. Any thread; the session must stay alive until they return.
  void Stop();
  void Revoke();
  size_t held_count() const { return held_.size(); }
  // How many keys the session still has to take out of lines (after calls that
  // failed, or whose first attempt may be applied late). Any thread.
  size_t unsettled() const;
  // The fencing token (its key's revision) of the grant by which the session holds
  // `name`: KV_OK, or LOCK_ERROR_NOT_OWNER. Asks nothing. One thread at a time.
  kvStatus Token(std::string_view name, int64_t* out) const;
  // The names the session holds (or held when the lease was lost and has not
  // released since), in name order. One thread at a time.
  std::vector<std::string> HeldNames() const;
  int64_t lease() const { return lease_; }
  std::chrono::seconds ttl() const { return ttl_; }

 private:
  ClusterSession(const ClusterConfig& config, int64_t lease, std::chrono::seconds ttl,
                 kvipc::Clock::time_point granted);
  // The session's thread: renews the lease a third of a TTL after the last
  // renewal, and retries releases that could not be made.
  void Keep();
  void MarkLost(const std::string& why);
  // What the session may have in a line without holding or waiting there: its key,
  // the key's create revision (0: not known), the record an exclusive grant of it
  // writes (empty for a shared key), and the revision it was granted at (0: not
  // granted).
  struct Leftover {
    std::string key;
    int64_t revision = 0;
    std::string record;
    int64_t granted_at = 0;
  };
  // The key a waiter waits for to go: the newest older key (for a shared waiter,
  // the newest older exclusive one) as read at `read_at`; `only`: no other key of
  // that kind is older; `oldest`: no other key at all is older.
  struct Predecessor {
    std::string key;
    std::string value;
    int64_t revision = 0;
    int64_t read_at = 0;
    bool only = false;
    bool oldest = false;
  };
  // Waits in line until granted, from the reads of the join's transaction
  // (`joined`), or from a read of its own when null.
  kvStatus WaitInLine(const std::string& name, const Leftover& mine, bool shared,
                      const Json* joined, kvipc::Deadline deadline, int64_t* token,
                      std::string* why);
  // Granted by a watch or a read (not in a transaction of its own): records the
  // grant (exclusive) or clears the record of a dead owner (shared, abandoned) on
  // the session's thread, and says what the acquire returns.
  kvStatus Granted(const std::string& name, Leftover mine, bool shared, bool abandoned, int64_t at,
                   int64_t* token);
  // Takes a key of the session out of its line: deleted only if it is still the one
  // made at `revision`, the record only if it is still `record` or was written
  // before the grant (then it names an owner gone by the grant), and the fence put
  // in the same transaction (naming the key, and with `first` that it was the
  // oldest of the line), so that no put of the session sent before can be applied
  // after and the key's successor hears of it. *gone (when not null): the key had
  // gone before. Statuses of EtcdClient::Call.
  kvStatus Retire(EtcdClient* calls, const Leftover& l, kvipc::Deadline deadline, bool* gone,
                  std::string* why, bool first = false);
  // Retires a leftover; one whose revision is unknown is first read in a
  // transaction that moves the fence on, so that what it finds is all there is.
  kvStatus Settle(EtcdClient* calls, Leftover l, kvipc::Deadline deadline, std::string* why);
  // Records a leftover for the session's thread to settle; `name` has at most one.
  void Leave(const std::string& name, Leftover l);
  // Settles the leftover of `name`, if any, on the caller's thread (waiting for the
  // session's thread if it works on it): an acquire of the name must not make its
  // key while an older one may be there. KV_OK when none is left.
  kvStatus SettleFirst(const std::string& name, kvipc::Deadline deadline, std::string* why);
  int64_t fence() const;
  void SetFence(int64_t revision);
  // A bound for one call: the caller's deadline, or a TTL from now if sooner
  // (past a TTL without an answer the lease is lost anyway).
  kvipc::Deadline Bound(kvipc::Deadline deadline) const;
  // How long after a renewal the next is sent: a third of the TTL.
  std::chrono::milliseconds Renewal() const { return std::chrono::milliseconds(ttl_) / 3; }
  std::string QueueValue() const;

  const std::vector<std::string> members_;
  const int64_t lease_;
  const std::chrono::seconds ttl_;
  EtcdClient calls_;  // the caller's thread
  EtcdClient keeper_calls_;
  std::map<std::string, Leftover, std::less<>> held_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  bool lost_ = false;
  kvipc::Clock::time_point renewed_;  // when the last renewal that etcd confirmed was sent
  // The fence's revision as last seen (0: none yet); every put of a line key
  // compares with it.
  int64_t fence_ = 0;
  std::map<std::string, Leftover> leftovers_;  // by name, to be settled
  std::vector<Json> notes_;                    // guarded writes of records, to be sent once
  std::string settling_;                       // the name the session's thread settles now
  std::function<void(kvStatus, const std::string&)> on_lost_;
  std::thread keeper_;
};

// How long one member may stay silent before a call moves on to the next: half a
// TTL at most, so that a silent one leaves time for another before the lease is
// given up. Pure; any thread.
std::chrono::milliseconds AttemptBound(std::chrono::seconds ttl);

// The deadline for opening a session for an acquire with these terms (and for a
// try's acquire itself): a try (without wait) answers within one attempt bound, a
// wait by its own deadline, so that neither waits a TTL for a cluster that is
// down. Any thread.
kvipc::Deadline OpenBound(const ClusterConfig& config, bool wait, kvipc::Deadline deadline);

// One party of a lock as the cluster shows it.
struct ClusterParty {
  std::string host;
  uint32_t process_id = 0;
  uint64_t thread_id = 0;
  int64_t lease = 0;
  int64_t token = 0;    // the revision of its key
  uint64_t for_ms = 0;  // held for (since the grant) or waiting for; by the writer's clock
  bool shared = false;
  bool foreign = false;  // a key of etcd's own lock (it tells no host, pid or thread)
};
struct ClusterLock {
  std::string name;
  bool held = false;               // the line is not empty: its front holds it
  size_t holders = 0;              // how many of the line hold it (several only when shared)
  std::vector<ClusterParty> line;  // in revision order; the holders first
  bool abandoned = false;          // its last owner's lease expired holding it; not granted since
};

// A key under the prefix as etcd holds it (value decoded).
struct KeyValue {
  std::string key, value;
  int64_t create_revision = 0, mod_revision = 0;
};
// An entry of a range's "kvs", or the "kv" of a watch event.
KeyValue KeyValueOf(const Json& kv);
// The locks that these keys under the prefix make, by name: what a listing shows
// and what a watch follows, the layout's one reader. `now_ms` (the wall clock)
// gives the parties' for_ms. Pure; any thread.
std::vector<ClusterLock> LocksFromKeys(const std::vector<KeyValue>& keys, uint64_t now_ms);

// Every lock with keys under the prefix, by name. Any thread.
kvStatus ListClusterLocks(const ClusterConfig& config, kvipc::Deadline deadline,
                          std::vector<ClusterLock>* out, std::string* why = nullptr);

}  // namespace kvcluster

#endif  // CLUSTER_CLUSTER_SESSION_H_
