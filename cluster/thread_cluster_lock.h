#ifndef CLUSTER_THREAD_CLUSTER_LOCK_H_
#define CLUSTER_THREAD_CLUSTER_LOCK_H_

// The lock service's calls when KVIPC_CLUSTER routes them to a lock cluster:
// each calling thread has a session of its own (one lease), opened on first use
// from the environment's configuration and closed when the thread ends (by a
// closing thread of the process, just after), so the owner of a lock is the
// thread, as with the local daemon.

#include <string_view>

#include "kv_status.h"

namespace kvcluster {

// Takes the lock (see ClusterSession::Acquire; no deadline). A session whose
// lease was lost answers CLUSTER_ERROR_LEASE_LOST for each lock it held; once none
// is left the thread's next acquire opens a new one. KV_ERROR_INVALID_ARG for a
// malformed KVIPC_CLUSTER or KVIPC_CLUSTER_TTL; KV_ERROR_NOT_AVAILABLE in a build
// without the cluster backend. Any thread.
kvStatus ThreadClusterAcquire(std::string_view name, bool wait);
// Gives it back (see ClusterSession::Release). Any thread.
kvStatus ThreadClusterRelease(std::string_view name);

// Ends every thread's session at once (what stopping Orrimax calls): calls
// blocked in other threads return CLUSTER_ERROR_LEASE_LOST, every lease is
// revoked, so the locks are free, and each thread's next call opens a new
// session. Returns once the sessions of threads that ended before are closed
// too (each within its revoke's deadline). Any thread, but not from a thread's
// exit slot.
void ShutdownThreadClusterSessions();

}  // namespace kvcluster

#endif  // CLUSTER_THREAD_CLUSTER_LOCK_H_
