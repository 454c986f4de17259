#ifndef IPC_CONNECTION_IO_H_
#define IPC_CONNECTION_IO_H_

// What a client connection holds of the platform's I/O.

#include <cstdint>

#ifdef _WIN32
#include <windows.h>

namespace kvipc {
// Shutdown may come from another thread while the owner waits on an operation:
// it closes the pipe under `guard`, and the owner touches the pipe only under it.
struct ConnectionIo {
  HANDLE pipe = INVALID_HANDLE_VALUE;  // overlapped
  HANDLE io_done = nullptr;            // event of the operation in flight
  HANDLE shutdown = nullptr;           // set by Shutdown, wakes a blocked call
  SRWLOCK guard = SRWLOCK_INIT;
};
inline intptr_t NativeHandle(const ConnectionIo& io) {
  return reinterpret_cast<intptr_t>(io.pipe);
}
inline intptr_t WatchHandleOf(const ConnectionIo&) {
  return -1;
}
}  // namespace kvipc
#else
namespace kvipc {
struct ConnectionIo {
  int fd = -1;
  int passed = -1;  // the last descriptor the daemon sent, not yet taken
};
inline intptr_t NativeHandle(const ConnectionIo& io) {
  return io.fd;
}
inline intptr_t WatchHandleOf(const ConnectionIo& io) {
  return io.fd;
}
}  // namespace kvipc
#endif

#endif  // IPC_CONNECTION_IO_H_
