#ifndef IPC_DAEMON_PIPE_INSTANCE_WIN32_H_
#define IPC_DAEMON_PIPE_INSTANCE_WIN32_H_

// The seam through which the daemon's Windows backend makes its pipe instances,
// so that a test can see what the daemon does when no further instance can be
// made (a listener lost for good, which no real fault brings about on demand).

#include <windows.h>

namespace kvipc {

// CreateNamedPipeA's own signature.
using PipeInstanceMaker = HANDLE(WINAPI*)(LPCSTR name, DWORD open_mode, DWORD pipe_mode,
                                          DWORD max_instances, DWORD out_size, DWORD in_size,
                                          DWORD timeout_ms, LPSECURITY_ATTRIBUTES security);

// What every instance from now on is made with: CreateNamedPipeA unless a test set its
// stand-in; null restores CreateNamedPipeA. Any thread.
void SetPipeInstanceMaker(PipeInstanceMaker maker);

}  // namespace kvipc

#endif  // IPC_DAEMON_PIPE_INSTANCE_WIN32_H_
