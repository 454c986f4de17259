#ifndef IPC_DAEMON_LOCK_MODULE_H_
#define IPC_DAEMON_LOCK_MODULE_H_

// The named-lock service, built into the daemon and registered through the same
// tables as a plug-in, under kLockServiceTarget. The owner of a lock is one client
// connection; waiters are granted in strict arrival order; a client that goes away
// passes each lock it held to the next waiter, whose acquire then answers
// KV_LOCK_ABANDONED.

#include "ipc_module.h"

namespace kvipc {

// The module's IPC_GetModules. Dispatch thread only.
uint32_t LockModule_GetModules(const DaemonMethods* daemonMethods, const ModuleEntry** entries);

// Logs every grant and release (off by default). Dispatch thread only.
void LockModule_SetTrace(bool on);

}  // namespace kvipc

#endif  // IPC_DAEMON_LOCK_MODULE_H_
