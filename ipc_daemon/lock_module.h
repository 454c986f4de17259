#ifndef IPC_DAEMON_LOCK_MODULE_H_
#define IPC_DAEMON_LOCK_MODULE_H_

// The named-lock service, built into the daemon and registered through the same
// tables as a plug-in, under kLockServiceTarget. The owner of a lock is one client
// connection; waiters are granted in strict arrival order; a client that goes away
// passes each lock it held to the next waiter, whose acquire then answers
// KV_LOCK_ABANDONED.

#include <string>
#include <utility>
#include <vector>

#include "ipc_module.h"
#include "lock_protocol.h"
#include "wire.h"

namespace kvipc {

// The module's IPC_GetModules. Dispatch thread only.
// Every client that holds locks now, with how many, in no order (a stop request
// is refused while there are any). Dispatch thread only.
std::vector<std::pair<ClientHandle, uint32_t>> LockModule_Holders();

uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries);

struct LockModuleOptions {
  bool trace = false;  // log every lock operation with its time
  // The largest payload a reply may have: a list longer than that goes in pieces.
  uint32_t max_payload = kDefaultMaxFrame - kFrameHeaderSize;
  // Locks one client may hold and wait for at once (LOCK_ERROR_TOO_MANY past it).
  size_t max_locks_per_client = kMaxLocksPerClient;
};

// Before the daemon starts serving; dispatch thread only.
void LockModule_Configure(const LockModuleOptions& options);

// The end of a dispatch turn: hands over the turn's lock events, as kLockEvents
// message bodies that each fit a frame, and the subscribers they are for; the
// daemon sends each body once for all of them. Dispatch thread only.
void LockModule_TakeEvents(std::vector<std::string>* bodies, std::vector<ClientHandle>* to);

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_MODULE_H_
