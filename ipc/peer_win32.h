#ifndef IPC_PEER_WIN32_H_
#define IPC_PEER_WIN32_H_

#include <windows.h>

namespace kvipc {

// Whether the process runs as the same user as this one. Any thread.
bool SameUserAsMe(DWORD process_id);

}  // namespace kvipc

#endif  // IPC_PEER_WIN32_H_
