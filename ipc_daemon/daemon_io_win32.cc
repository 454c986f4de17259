// The daemon's I/O on Windows: the lock file, a named pipe with one instance
// waiting for the next client, and one completion port drained by the dispatch
// thread. Every read and write is overlapped; what a client does not take at once
// waits in its own buffer.

#include <windows.h>

#include <cstring>

#include "daemon_impl.h"
#include "lock_module.h"
#include "peer_win32.h"
#include "process_ids.h"
#include "why.h"

namespace kvipc {
namespace {

constexpr ULONG_PTR kWakeKey = ~ULONG_PTR(0);
constexpr DWORD kPipeBuffer = 64 * 1024;
// How long a refused client's last answer may take to go out before its pipe
// closes. Only refusals wait: a client dropped for not reading is cut at once.
constexpr DWORD kRefusalGraceMs = 200;

HANDLE NewInstance(const std::string& name, bool first) {
  DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  return CreateNamedPipeA(name.c_str(), open, mode, PIPE_UNLIMITED_INSTANCES, kPipeBuffer,
                          kPipeBuffer, 0, nullptr);
}

void ResetOp(OVERLAPPED* op) {
  HANDLE event = op->hEvent;
  memset(op, 0, sizeof(*op));
  op->hEvent = event;
}

// Waits until the kernel is done with an operation that was cancelled, so that
// its OVERLAPPED and buffer may go.
void AwaitCancelled(HANDLE h, OVERLAPPED* op) {
  DWORD n = 0;
  GetOverlappedResult(h, op, &n, TRUE);
}

}  // namespace

uint64_t Daemon::Impl::NowMs() {
  return GetTickCount64();
}

void Daemon::Impl::OpenWake() {
  io.port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
}

void Daemon::Impl::CloseWake() {
  if (io.port != nullptr) CloseHandle(io.port);
  io.port = nullptr;
}

void Daemon::Impl::Wake() {
  if (io.port != nullptr) PostQueuedCompletionStatus(io.port, 0, kWakeKey, nullptr);
}

// Puts the waiting instance in listening state; a client that connected already
// is announced like any other.
static bool StartConnect(Daemon::Impl& d) {
  ResetOp(&d.io.connect_op);
  d.io.connecting = true;
  if (ConnectNamedPipe(d.io.listen_pipe, &d.io.connect_op)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  if (err == ERROR_PIPE_CONNECTED)
    return PostQueuedCompletionStatus(d.io.port, 0, d.io.listen_id, &d.io.connect_op);
  d.io.connecting = false;
  return false;
}

static bool NewListener(Daemon::Impl& d, bool first) {
  d.io.listen_pipe = NewInstance(d.endpoint.socket, first);
  if (d.io.listen_pipe == INVALID_HANDLE_VALUE) return false;
  d.io.listen_id = d.ReserveClientId();
  CreateIoCompletionPort(d.io.listen_pipe, d.io.port, d.io.listen_id, 0);
  return StartConnect(d);
}

StartResult Daemon::Impl::OpenEndpoint(std::string* why) {
  // The lock file, open with no sharing, decides a start race: whoever holds it
  // serves.
  // A client checking whether a daemon holds it opens it for a moment: try a few
  // times before taking it for another daemon's.
  for (int attempt = 0; attempt < 20; ++attempt) {
    io.lock_file = CreateFileA(endpoint.lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (io.lock_file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(5);
  }
  if (io.lock_file == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) {
      SetWhy(why, "another daemon already serves " + endpoint.socket);
      return StartResult::kAlreadyRunning;
    }
    SetWhy(why, endpoint.lock_file + ": error " + std::to_string(GetLastError()));
    return StartResult::kFailed;
  }
  io.connect_op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The first instance only: a pipe of that name that exists already is someone
  // else's, and it is not ours to share.
  if (!NewListener(*this, true)) {
    SetWhy(why, GetLastError() == ERROR_ACCESS_DENIED
                    ? "something else answers at " + endpoint.socket
                    : endpoint.socket + ": error " + std::to_string(GetLastError()));
    return GetLastError() == ERROR_ACCESS_DENIED ? StartResult::kAlreadyRunning
                                                 : StartResult::kFailed;
  }
  return StartResult::kStarted;
}

void Daemon::Impl::CloseEndpoint() {
  if (io.listen_pipe != INVALID_HANDLE_VALUE) {
    if (io.connecting) {
      CancelIoEx(io.listen_pipe, &io.connect_op);
      AwaitCancelled(io.listen_pipe, &io.connect_op);
    }
    CloseHandle(io.listen_pipe);
    io.listen_pipe = INVALID_HANDLE_VALUE;
  }
  if (io.connect_op.hEvent != nullptr) CloseHandle(io.connect_op.hEvent);
  io.connect_op.hEvent = nullptr;
  if (io.lock_file != INVALID_HANDLE_VALUE) CloseHandle(io.lock_file);
  io.lock_file = INVALID_HANDLE_VALUE;
}

static void OnConnected(Daemon::Impl& d, bool ok) {
  HANDLE pipe = d.io.listen_pipe;
  uint32_t id = d.io.listen_id;
  d.io.connecting = false;
  if (!NewListener(d, false))
    d.Log("cannot make the next pipe instance (error %lu)", GetLastError());
  if (!ok) {
    CloseHandle(pipe);
    return;
  }
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid) || !SameUserAsMe(pid)) {
    d.Log("refused a connection from process %lu: this daemon serves its own user only", pid);
    CloseHandle(pipe);
    return;
  }
  Client* c = d.NewClient(id);
  c->io.pipe = pipe;
  c->io.read_op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  c->io.write_op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!d.Admit(c)) return;
  d.ReadFrom(c);
}

static void OnRead(Daemon::Impl& d, Client* c, bool ok, DWORD bytes) {
  c->io.reading = false;
  if (!ok || bytes == 0) {
    d.PeerClosed(c);
    return;
  }
  d.OnBytes(c, c->io.read_buf.data(), bytes);
  if (!c->closing) d.ReadFrom(c);
}

static void StartWrite(Daemon::Impl& d, Client* c) {
  ResetOp(&c->io.write_op);
  if (!WriteFile(c->io.pipe, c->io.write_buf.data(), DWORD(c->io.write_buf.size()), nullptr,
                 &c->io.write_op) &&
      GetLastError() != ERROR_IO_PENDING) {
    d.ScheduleClose(c, "");
    return;
  }
  c->io.writing = true;
}

static void OnWritten(Daemon::Impl& d, Client* c, bool ok, DWORD bytes) {
  c->io.writing = false;
  if (!ok) {
    d.ScheduleClose(c, "");
    return;
  }
  c->io.write_buf.erase(0, bytes);
  if (c->io.write_buf.empty())
    d.Flush(c);
  else
    StartWrite(d, c);
}

void Daemon::Impl::Loop() {
  while (!stop) {
    int64_t idle_left = IdleTimeLeftMs();
    if (idle_left == 0) break;
    int64_t wait_ms = LockModule_WaitMs(idle_left);
    DWORD timeout = wait_ms < 0 ? INFINITE : DWORD(wait_ms);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* op = nullptr;
    EndTurn();
    BOOL ok = GetQueuedCompletionStatus(io.port, &bytes, &key, &op, timeout);
    if (!ok && op == nullptr) {
      if (GetLastError() == WAIT_TIMEOUT) continue;
      Log("waiting for completions failed (error %lu)", GetLastError());
      break;
    }
    if (key == kWakeKey) continue;
    if (key == io.listen_id && op == &io.connect_op) {
      OnConnected(*this, ok);
    } else {
      auto it = clients.find(uint32_t(key));
      if (it == clients.end()) continue;  // a late completion of a client that has gone
      Client* c = it->second.get();
      if (op == &c->io.read_op)
        OnRead(*this, c, ok, bytes);
      else if (op == &c->io.write_op)
        OnWritten(*this, c, ok, bytes);
    }
    ReapClosed();
  }
}

void Daemon::Impl::ReadFrom(Client* c) {
  if (c->closing || c->io.reading) return;
  ResetOp(&c->io.read_op);
  if (!ReadFile(c->io.pipe, c->io.read_buf.data(), DWORD(c->io.read_buf.size()), nullptr,
                &c->io.read_op) &&
      GetLastError() != ERROR_IO_PENDING) {
    PeerClosed(c);
    return;
  }
  c->io.reading = true;
}

bool Daemon::Impl::Write(Client* c, const uint8_t* header, const void* data, uint32_t len) {
  // Behind a write in flight, the frame waits its turn in the client's buffer.
  if (c->io.writing || c->out.size() != c->out_off) {
    c->out.append(reinterpret_cast<const char*>(header), kFrameHeaderSize);
    c->out.append(static_cast<const char*>(data), len);
    return true;
  }
  c->io.write_buf.assign(reinterpret_cast<const char*>(header), kFrameHeaderSize);
  c->io.write_buf.append(static_cast<const char*>(data), len);
  StartWrite(*this, c);
  return !c->closing;
}

void Daemon::Impl::Flush(Client* c) {
  if (c->io.writing || c->out.size() == c->out_off) return;
  c->io.write_buf.assign(c->out, c->out_off, std::string::npos);
  c->out.clear();
  c->out_off = 0;
  StartWrite(*this, c);
}

void Daemon::Impl::CloseSocket(Client* c) {
  if (c->io.writing && !c->hello_done) WaitForSingleObject(c->io.write_op.hEvent, kRefusalGraceMs);
  if (c->io.reading || c->io.writing) CancelIoEx(c->io.pipe, nullptr);
  if (c->io.reading) AwaitCancelled(c->io.pipe, &c->io.read_op);
  if (c->io.writing) AwaitCancelled(c->io.pipe, &c->io.write_op);
  c->io.reading = c->io.writing = false;
  CloseHandle(c->io.pipe);
  CloseHandle(c->io.read_op.hEvent);
  CloseHandle(c->io.write_op.hEvent);
  c->io.pipe = INVALID_HANDLE_VALUE;
}

}  // namespace kvipc
