#ifndef IPC_DAEMON_IO_TYPES_H_
#define IPC_DAEMON_IO_TYPES_H_

// What the daemon's I/O backend keeps: per client connection, and for the
// daemon as a whole.

#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

namespace kvipc {
// An overlapped named-pipe instance: at most one read and one write in flight,
// each with its own OVERLAPPED and buffer, which stay put until it completes.
struct ClientIo {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  OVERLAPPED read_op{};
  OVERLAPPED write_op{};
  bool reading = false;
  bool writing = false;
  std::string write_buf;
  // What the read in flight fills; small, since every idle client has one.
  std::vector<uint8_t> read_buf = std::vector<uint8_t>(8 * 1024);
};

// Completion keys are client ids, never reused, so a late completion of a client
// that has gone finds nobody and is dropped.
struct DaemonIo {
  HANDLE port = nullptr;                      // the completion port of every pipe
  HANDLE listen_pipe = INVALID_HANDLE_VALUE;  // the instance waiting for a client
  uint32_t listen_id = 0;                     // the id its client will get
  OVERLAPPED connect_op{};
  bool connecting = false;
  HANDLE lock_file = INVALID_HANDLE_VALUE;  // held open exclusively while serving
};
}  // namespace kvipc
#else
namespace kvipc {
struct ClientIo {
  int fd = -1;
  bool write_armed = false;  // waiting for the socket to take more
};

struct DaemonIo {
  std::vector<uint8_t> read_buf = std::vector<uint8_t>(64 * 1024);  // shared by all clients
  int listen_fd = -1;
  int poll_fd = -1;
  int wake_fd = -1;
  int lock_fd = -1;
  bool own_socket = false;  // the socket file is ours to remove
};
}  // namespace kvipc
#endif

#endif  // IPC_DAEMON_IO_TYPES_H_
