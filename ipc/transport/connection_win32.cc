#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "command_line.h"
#include "connection.h"
#include "connection_transport.h"
#include "endpoint.h"
#include "fnv1a.h"
#include "os_error.h"
#include "peer_win32.h"
#include "why.h"

namespace kvipc {
namespace {

// A wait of a client's on something another process does, never without a bound.
DWORD WaitMs(Deadline deadline) {
  return DWORD(std::max<int64_t>(0, MillisecondsUntil(deadline)));
}

}  // namespace

StartTurn::~StartTurn() {
  if (held_ == nullptr) return;
  ReleaseMutex(held_);
  CloseHandle(held_);
}

bool StartTurn::Take(const Endpoint& endpoint, Deadline deadline) {
  // Named after the endpoint's pipe, which carries the user and the place.
  char name[64];
  snprintf(name, sizeof(name), "Local\\kvipc-start-%016llx",
           static_cast<unsigned long long>(Fnv1a(endpoint.socket)));
  HANDLE mutex = CreateMutexA(nullptr, FALSE, name);
  if (mutex == nullptr) return false;
  // Abandoned: its holder died mid-start, and the turn passes on all the same.
  DWORD w = WaitForSingleObject(mutex, WaitMs(deadline));
  if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return false;
  }
  held_ = mutex;
  return true;
}

kvStatus StartDaemon(const Endpoint& endpoint, const std::string& daemon_path,
                     const std::vector<std::string>& options, Deadline deadline, int* code,
                     std::string* why) {
  std::vector<std::string> args = DaemonArguments(endpoint, daemon_path, options);
  const std::string& exe = args.front();
  std::string line = CommandLine(args);
  // No standard handles: the daemon must not hold this client's output open for
  // its whole life (it opens its own log).
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(exe.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi)) {
    SetWhy(why, "cannot start " + exe + ": " + LastOsErrorText());
    return IPC_ERROR_NO_DAEMON;
  }
  CloseHandle(pi.hThread);
  DWORD w = WaitForSingleObject(pi.hProcess, WaitMs(deadline));
  DWORD exit_code = 0;
  bool ended = w == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &exit_code);
  CloseHandle(pi.hProcess);
  if (!ended) return IPC_ERROR_TIMEOUT;
  *code = int(exit_code);
  return KV_OK;
}

namespace {

// Issues an overlapped read or write unless the connection has been shut down.
bool Issue(ConnectionIo& io, const std::atomic<bool>& dead, bool write, void* buf, DWORD len,
           OVERLAPPED* op) {
  AcquireSRWLockShared(&io.guard);
  bool ok = !dead && (write ? WriteFile(io.pipe, buf, len, nullptr, op)
                            : ReadFile(io.pipe, buf, len, nullptr, op));
  ok = ok || (!dead && GetLastError() == ERROR_IO_PENDING);
  ReleaseSRWLockShared(&io.guard);
  return ok;
}

// Waits for the operation in flight. On the deadline it is cancelled (and may
// still have completed meanwhile); on a shutdown the pipe is closed already. Either
// way this returns only once the operation is over, since it writes into `op`.
// KV_OK with the byte count in *bytes, IPC_ERROR_TIMEOUT, or IPC_ERROR_DISCONNECTED.
kvStatus Finish(ConnectionIo& io, OVERLAPPED* op, Deadline deadline, const std::atomic<bool>& dead,
                DWORD* bytes) {
  int64_t ms = MillisecondsUntil(deadline);
  DWORD timeout = ms < 0 ? INFINITE : DWORD(ms);
  HANDLE events[2] = {io.io_done, io.shutdown};
  DWORD w = WaitForMultipleObjects(2, events, FALSE, timeout);
  if (w == WAIT_TIMEOUT) {
    AcquireSRWLockShared(&io.guard);
    if (!dead) CancelIoEx(io.pipe, op);
    ReleaseSRWLockShared(&io.guard);
  }
  WaitForSingleObject(io.io_done, INFINITE);
  AcquireSRWLockShared(&io.guard);
  DWORD n = 0;
  bool done = !dead && GetOverlappedResult(io.pipe, op, &n, FALSE);
  ReleaseSRWLockShared(&io.guard);
  *bytes = n;
  if (done) return KV_OK;
  return (w == WAIT_TIMEOUT && !dead) ? IPC_ERROR_TIMEOUT : IPC_ERROR_DISCONNECTED;
}

}  // namespace

kvStatus TryConnect(const Endpoint& endpoint, ConnectionIo* io, std::string* why) {
  HANDLE pipe =
      CreateFileA(endpoint.socket.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND) return IPC_ERROR_NO_DAEMON;
    if (err == ERROR_PIPE_BUSY) {  // every instance taken: the daemon makes another
      WaitNamedPipeA(endpoint.socket.c_str(), 50);
      return IPC_ERROR_CONNECTION_LIMIT;
    }
    SetWhy(why, endpoint.socket + ": " + OsErrorText(err));
    return IPC_ERROR_ENDPOINT;
  }
  io->pipe = pipe;
  io->io_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  io->shutdown = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  return KV_OK;
}

bool PeerIsThisUser(const ConnectionIo& io) {
  ULONG server = 0;
  return GetNamedPipeServerProcessId(io.pipe, &server) && SameUserAsMe(server);
}

Connection::~Connection() {
  if (io_.pipe != INVALID_HANDLE_VALUE) CloseHandle(io_.pipe);
  CloseHandle(io_.io_done);
  CloseHandle(io_.shutdown);
}

int Connection::TakeDescriptor() {
  return -1;
}

void Connection::Shutdown() {
  // Closing the pipe ends the connection for the daemon too, and cancels what is
  // in flight.
  AcquireSRWLockExclusive(&io_.guard);
  dead_ = true;
  if (io_.pipe != INVALID_HANDLE_VALUE) {
    CancelIoEx(io_.pipe, nullptr);
    CloseHandle(io_.pipe);
    io_.pipe = INVALID_HANDLE_VALUE;
  }
  ReleaseSRWLockExclusive(&io_.guard);
  SetEvent(io_.shutdown);
}

kvStatus Connection::Send(const kvID& target, const void* data, uint32_t len) {
  if (dead_) return IPC_ERROR_DISCONNECTED;
  if (len > max_frame_ - kFrameHeaderSize) return IPC_ERROR_TOO_LARGE;
  // One write of header and payload together.
  std::string frame(kFrameHeaderSize + len, '\0');
  EncodeFrameHeader(target, len, reinterpret_cast<uint8_t*>(frame.data()));
  if (len > 0) memcpy(frame.data() + kFrameHeaderSize, data, len);
  size_t done = 0;
  while (done < frame.size()) {
    OVERLAPPED op{};
    op.hEvent = io_.io_done;
    ResetEvent(io_.io_done);
    if (!Issue(io_, dead_, true, frame.data() + done, DWORD(frame.size() - done), &op))
      return IPC_ERROR_DISCONNECTED;
    DWORD n = 0;
    if (KV_FAILED(Finish(io_, &op, kNoDeadline, dead_, &n)) || n == 0)
      return IPC_ERROR_DISCONNECTED;
    done += size_t(n);
  }
  return KV_OK;
}

kvStatus Connection::Fill(Deadline deadline) {
  if (dead_) return IPC_ERROR_DISCONNECTED;
  OVERLAPPED op{};
  op.hEvent = io_.io_done;
  ResetEvent(io_.io_done);
  if (!Issue(io_, dead_, false, buf_.data() + end_, DWORD(buf_.size() - end_), &op)) {
    dead_ = true;
    return IPC_ERROR_DISCONNECTED;
  }
  DWORD n = 0;
  kvStatus s = Finish(io_, &op, deadline, dead_, &n);
  if (s == KV_OK && n > 0) {
    end_ += size_t(n);
    return KV_OK;
  }
  if (s == IPC_ERROR_TIMEOUT) return s;
  dead_ = true;
  return IPC_ERROR_DISCONNECTED;
}

kvStatus SendOnInherited(intptr_t handle, uint32_t daemon_pid, const kvID& target, const void* data,
                         uint32_t len) {
  HANDLE pipe = reinterpret_cast<HANDLE>(handle);
  ULONG server = 0;
  if (handle == 0 || pipe == INVALID_HANDLE_VALUE || GetFileType(pipe) != FILE_TYPE_PIPE ||
      !GetNamedPipeServerProcessId(pipe, &server) || server != daemon_pid)
    return KV_ERROR_INVALID_ARG;
  // One write of header and payload: the owner may write on the pipe too, and a
  // short write goes into it whole. The pipe was opened for overlapped I/O.
  std::string frame(kFrameHeaderSize + len, '\0');
  EncodeFrameHeader(target, len, reinterpret_cast<uint8_t*>(frame.data()));
  if (len > 0) memcpy(frame.data() + kFrameHeaderSize, data, len);
  OVERLAPPED op{};
  op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (op.hEvent == nullptr) return KV_ERROR_OUT_OF_MEMORY;
  DWORD n = 0;
  bool ok = WriteFile(pipe, frame.data(), DWORD(frame.size()), nullptr, &op) ||
            GetLastError() == ERROR_IO_PENDING;
  ok = ok && GetOverlappedResult(pipe, &op, &n, TRUE) && n == frame.size();
  CloseHandle(op.hEvent);
  return ok ? KV_OK : IPC_ERROR_DISCONNECTED;
}

}  // namespace kvipc
