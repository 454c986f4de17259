#ifndef CLUSTER_CLUSTER_EVENTS_H_
#define CLUSTER_CLUSTER_EVENTS_H_

// The cluster's locks as lock events, the same grants, waits and releases that the
// local daemon's trace holds, made from a watch on the lock prefix: each change
// of the keys is read as the locks it leaves (LocksFromKeys, the layout's one
// reader), and what changed between two revisions becomes events.

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cluster_config.h"
#include "cluster_session.h"
#include "etcd_client.h"
#include "lock_protocol.h"

namespace kvcluster {

// Keeps the keys under the prefix and turns their changes into events. A session
// (a lease) is a client of its own, numbered from 1 in the order first seen, and
// has a connect event then, its ancestors from `ancestors` (empty for a process
// on another machine), so that a trace's reader can tell a command's own sessions.
// One thread at a time.
class ClusterLockEvents {
 public:
  using Ancestors = std::function<std::vector<uint32_t>(const ClusterParty&)>;
  explicit ClusterLockEvents(Ancestors ancestors) : ancestors_(std::move(ancestors)) {}

  // The keys a range of the prefix found (its reply): the locks as they stand when
  // the watch begins, with a connect event for each session in them, no others.
  // The revision the watch goes on from is revision() + 1.
  void Load(const Json& range_reply, uint64_t t_ns, std::vector<kvipc::LockEvent>* out);
  // One message of the watch: the events of its changes, stamped t_ns. Changes at
  // or before revision() are passed over (a watch started again on another member
  // repeats them).
  void Apply(const Json& message, uint64_t t_ns, std::vector<kvipc::LockEvent>* out);
  int64_t revision() const { return revision_; }

 private:
  // The events that take one lock from how it was to how it is.
  void Changed(const ClusterLock& was, const ClusterLock& is, uint64_t t_ns,
               std::vector<kvipc::LockEvent>* out);
  uint32_t Client(const ClusterParty& p, uint64_t t_ns, std::vector<kvipc::LockEvent>* out);

  Ancestors ancestors_;
  int64_t revision_ = 0;
  std::map<std::string, KeyValue> keys_;      // by key
  std::map<std::string, ClusterLock> locks_;  // by name, as of revision_
  std::map<int64_t, uint32_t> clients_;       // by lease
};

// A watch on the lock prefix on a thread of its own, its events kept until taken.
// Any thread.
class ClusterEventWatch {
 public:
  // Reads the locks as they stand and starts watching from there:
  // CLUSTER_ERROR_UNREACHABLE, CLUSTER_ERROR_NO_LEADER or IPC_ERROR_TIMEOUT when no
  // member lets it by the deadline (*why says more).
  static kvStatus Start(const ClusterConfig& config, ClusterLockEvents::Ancestors ancestors,
                        kvipc::Deadline deadline, std::unique_ptr<ClusterEventWatch>* out,
                        std::string* why);
  ~ClusterEventWatch();  // stops the watch
  ClusterEventWatch(const ClusterEventWatch&) = delete;
  ClusterEventWatch& operator=(const ClusterEventWatch&) = delete;

  // Waits until the deadline for events and appends them: KV_OK, IPC_ERROR_TIMEOUT
  // when none came, or the watch's failure once it has ended (*why says more).
  kvStatus Next(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out,
                std::string* why = nullptr);
  // Returns once every change made before this call has come through the watch:
  // the watch holds the prefix of the whole project (locks and the sessions' keys),
  // and this call writes a key of its own there, /kvipc/sync/..., which it waits to
  // see and then deletes. Fails like Next, or with the write's failure.
  kvStatus Sync(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out,
                std::string* why = nullptr);

 private:
  ClusterEventWatch(const ClusterConfig& config, ClusterLockEvents::Ancestors ancestors);
  void Run();

  const ClusterConfig config_;
  EtcdClient watch_client_;  // the watch's thread
  EtcdClient calls_;         // Start and Sync
  std::mutex mu_;
  std::condition_variable cv_;
  ClusterLockEvents events_;  // the watch's thread, after Start
  std::vector<kvipc::LockEvent> ready_;
  std::map<std::string, int64_t> seen_;  // keys outside the lock prefix: last revision
  bool ended_ = false;
  kvStatus end_ = KV_OK;
  std::string end_why_;
  std::thread thread_;
};

}  // namespace kvcluster

#endif  // CLUSTER_CLUSTER_EVENTS_H_
