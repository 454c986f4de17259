#ifndef TOOLS_IPCCTL_CLUSTER_H_
#define TOOLS_IPCCTL_CLUSTER_H_

// ipcctl's lock commands against a lock cluster instead of the local daemon:
// `ipcctl --cluster URLS COMMAND`, `lock --cluster ...`, `locks --cluster`, or
// KVIPC_CLUSTER in the environment.

#include <memory>
#include <string>
#include <vector>

#include "ipcctl_lock_options.h"
#include "ipcctl_locks.h"
#include "lock_source.h"

namespace ipcctl {

// Whether argv[*i] is `--cluster URLS`, `--cluster=URLS` or `--cluster` alone
// (the members then come from KVIPC_CLUSTER); when it is, *i is left on the last
// argument it took. URLS given so win over KVIPC_CLUSTER, and reach the command
// `lock` runs as its KVIPC_CLUSTER.
bool ClusterOption(int argc, char** argv, int* i);
extern std::string gClusterMembers;  // URLS of the option; empty: KVIPC_CLUSTER's
// Whether the lock commands go to a cluster now.
bool ClusterRouted();

// `ipcctl lock` against the cluster, after its options are read: takes the lock,
// runs the command holding it (KVIPC_LOCK the name, KVIPC_LOCK_TOKEN the grant's
// fencing token), gives it back. Prints one line at the moment the lock is lost.
// The exit status as `lock` has it; kNoDaemon when the cluster cannot be reached,
// kLockLost when the lock was lost while the command ran. The command cannot inherit the lock:
// a lease lives only as long as ipcctl renews it.
int ClusterLock(const LockOptions& o);
// `ipcctl locks` against the cluster: the holders and waiters under the key
// prefix, in line order. 0, or the exit status having said what failed.
int ClusterLocks(std::vector<ListedParty>* out);

// The cluster's lock events for record and monitor, from a watch on its keys
// that begins now: 0, or the exit status having said what failed.
int ClusterEvents(std::unique_ptr<LockSource>* out);

}  // namespace ipcctl

#endif  // TOOLS_IPCCTL_CLUSTER_H_
