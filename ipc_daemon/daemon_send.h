#ifndef IPC_DAEMON_DAEMON_SEND_H_
#define IPC_DAEMON_DAEMON_SEND_H_

// What the daemon offers its built-in services beyond the modules' table.

#include <memory>

#include "ipc_module.h"

namespace kvipc {

// DaemonMethods::SendMsg with a descriptor that goes to the client with the
// frame's first byte (POSIX, SCM_RIGHTS; null: none, as on Windows), kept open
// until the frame is sent or dropped. Fails as SendMsg does. Dispatch thread only.
kvStatus SendMsgWithDescriptor(ClientHandle client, const kvID* target, const void* data,
                               uint32_t len, std::shared_ptr<const int> descriptor);

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_SEND_H_
