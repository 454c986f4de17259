// The daemon's I/O on Windows: the lock file (open without sharing), a named pipe
// with one instance waiting for the next client, and one completion port. Each
// connection has a zero-byte read in flight, which completes when bytes arrive;
// they are then read at once into one buffer shared by every connection, so an
// idle client holds no input memory. A closed connection's handle waits, without
// blocking anyone, in a list of its own until the kernel is done with it.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "daemon_io.h"
#include "os_error.h"
#include "peer_win32.h"
#include "pipe_instance_win32.h"
#include "user_only_win32.h"
#include "why.h"

namespace kvipc {
namespace {

constexpr ULONG_PTR kWakeKey = ~ULONG_PTR(0);
constexpr DWORD kPipeBuffer = 64 * 1024;
// How long a closed client's last answer may take to go out.
constexpr uint64_t kDrainMs = 200;
// Small frames queued together go out in one write of up to this much (a copy,
// the only output the daemon holds outside its shared frames).
constexpr size_t kCoalesce = 16 * 1024;

std::atomic<PipeInstanceMaker> gMaker{nullptr};

void ResetOp(OVERLAPPED* op) {
  memset(op, 0, sizeof(*op));
}

class WinIo final : public DaemonIo {
 public:
  explicit WinIo(const Endpoint& endpoint) : ep_(endpoint) {
    // Made now and kept for the object's life, so that Wake from any thread never
    // meets it half closed.
    port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
    sync_event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~WinIo() override {
    CloseEndpoint();
    if (sync_event_ != nullptr) CloseHandle(sync_event_);
    if (port_ != nullptr) CloseHandle(port_);
  }

  LockAttempt TryLock(std::string* why) override;
  StartResult Listen(const std::function<void(const std::string&)>& note,
                     std::string* why) override;
  void CloseEndpoint() override;
  bool Wait(uint64_t deadline_ms, size_t read_budget, const Sink& sink, std::string* why) override;
  bool Send(uint32_t conn, const OutFramePtr* frames, size_t count) override;
  size_t Unsent(uint32_t conn) const override {
    auto it = conns_.find(conn);
    return it == conns_.end() ? 0 : it->second->unsent;
  }
  void Close(uint32_t conn, bool drain) override;
  void SetAccepting(bool on) override;
  void Wake() override {
    if (port_ != nullptr) PostQueuedCompletionStatus(port_, 0, kWakeKey, nullptr);
  }

 private:
  struct Conn {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED read_op{};   // the zero-byte read: bytes have arrived
    OVERLAPPED write_op{};  // the write in flight
    bool reading = false;
    bool writing = false;
    std::deque<std::pair<OutFramePtr, size_t>> out;  // the write in flight's frames first
    size_t unsent = 0;
    std::string coalesced;     // what the write in flight sends, when several frames
    uint64_t drain_until = 0;  // closed: when a write still in flight is cancelled
  };

  HANDLE NewInstance(bool first);
  bool NewListener(bool first, std::string* why);
  void OnConnected(bool ok, const Sink& sink);
  // Posts the zero-byte read. False when the pipe is broken.
  bool ArmRead(Conn& c);
  // Reads what has arrived, up to the budget, into the shared buffer. False when
  // the pipe is broken; *more when bytes are left for the next turn.
  bool ReadAvailable(uint32_t id, size_t budget, const Sink& sink, bool* more);
  bool StartWrite(Conn& c);
  void OnWritten(Conn& c, DWORD bytes);
  void OnCompletion(ULONG_PTR key, OVERLAPPED* op, bool ok, DWORD bytes, size_t budget,
                    const Sink& sink);
  // A closed connection's handle goes once nothing is in flight.
  void Bury(uint32_t id);
  void Closed(uint32_t id, const Sink& sink) {
    IoEvent e{IoEvent::kClosed};
    e.conn = id;
    sink(e);
  }

  Endpoint ep_;
  UserOnlySecurity security_;  // every pipe instance's: this user alone may open it
  HANDLE port_ = nullptr;
  HANDLE sync_event_ = nullptr;  // for reads of bytes already there
  HANDLE lock_file_ = INVALID_HANDLE_VALUE;
  HANDLE listen_pipe_ = INVALID_HANDLE_VALUE;  // the instance waiting for a client
  uint32_t listen_id_ = 0;                     // the id its client will get
  OVERLAPPED connect_op_{};
  bool connecting_ = false;
  bool accepting_ = true;
  std::string listen_trouble_;  // a failure to report at the next Wait
  DWORD listen_error_ = 0;      // the last failure's code
  uint32_t next_id_ = 1;        // connection ids (and completion keys), never reused
  std::unordered_map<uint32_t, std::unique_ptr<Conn>> conns_;
  std::unordered_map<uint32_t, std::unique_ptr<Conn>> closing_;
  std::vector<uint32_t> ready_;  // connections with bytes left past their budget
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);
};

LockAttempt WinIo::TryLock(std::string* why) {
  lock_file_ = CreateFileA(ep_.lock_file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock_file_ != INVALID_HANDLE_VALUE) return LockAttempt::kTaken;
  if (GetLastError() == ERROR_SHARING_VIOLATION) return LockAttempt::kBusy;
  SetWhy(why, ep_.lock_file + ": " + LastOsErrorText());
  return LockAttempt::kFailed;
}

HANDLE WinIo::NewInstance(bool first) {
  DWORD open =
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  DWORD mode = PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS;
  PipeInstanceMaker make = gMaker.load();
  return (make != nullptr ? make : CreateNamedPipeA)(ep_.socket.c_str(), open, mode,
                                                     PIPE_UNLIMITED_INSTANCES, kPipeBuffer,
                                                     kPipeBuffer, 0, security_.attributes());
}

bool WinIo::NewListener(bool first, std::string* why) {
  listen_pipe_ = NewInstance(first);
  if (listen_pipe_ == INVALID_HANDLE_VALUE) {
    listen_error_ = GetLastError();
    SetWhy(why, "cannot make a pipe instance of " + ep_.socket + ": " + OsErrorText(listen_error_));
    return false;
  }
  listen_id_ = next_id_++;
  CreateIoCompletionPort(listen_pipe_, port_, listen_id_, 0);
  ResetOp(&connect_op_);
  connecting_ = true;
  if (ConnectNamedPipe(listen_pipe_, &connect_op_)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_IO_PENDING) return true;
  if (err == ERROR_PIPE_CONNECTED)  // a client came first: announced like any other
    return PostQueuedCompletionStatus(port_, 0, listen_id_, &connect_op_);
  connecting_ = false;
  listen_error_ = err;
  SetWhy(why, "cannot listen at " + ep_.socket + ": " + OsErrorText(err));
  CloseHandle(listen_pipe_);
  listen_pipe_ = INVALID_HANDLE_VALUE;
  return false;
}

StartResult WinIo::Listen(const std::function<void(const std::string&)>&, std::string* why) {
  if (!security_.ok()) {
    SetWhy(why, "the pipe " + ep_.socket + ": " + security_.why());
    return StartResult::kFailed;
  }
  // The first instance only: a pipe of that name that exists already is another
  // process's (with the lock file ours, not a daemon of this user), and it is not
  // ours to share.
  if (!NewListener(true, why)) {
    if (listen_error_ == ERROR_ACCESS_DENIED || listen_error_ == ERROR_PIPE_BUSY)
      SetWhy(why, "the pipe name " + ep_.socket + " is taken by another process (" +
                      OsErrorText(listen_error_) + ")");
    return StartResult::kFailed;
  }
  return StartResult::kStarted;
}

void WinIo::CloseEndpoint() {
  if (listen_pipe_ != INVALID_HANDLE_VALUE) {
    if (connecting_) {
      CancelIoEx(listen_pipe_, &connect_op_);
      DWORD n = 0;
      GetOverlappedResult(listen_pipe_, &connect_op_, &n, TRUE);
    }
    CloseHandle(listen_pipe_);
    listen_pipe_ = INVALID_HANDLE_VALUE;
    connecting_ = false;
  }
  // The end: the last answers still going out (a stop's) get their drain time;
  // whatever is in flight then is cancelled and waited for here.
  const uint64_t until = NowMs() + kDrainMs;
  auto draining = [&] {
    for (auto& [id, c] : closing_)
      if (c->writing && c->drain_until != 0) return true;
    return false;
  };
  while (draining() && NowMs() < until) {
    OVERLAPPED_ENTRY entries[64];
    ULONG n = 0;
    if (!GetQueuedCompletionStatusEx(port_, entries, 64, &n, DWORD(until - NowMs()), FALSE)) break;
    for (ULONG i = 0; i < n; ++i) {
      auto gone = closing_.find(uint32_t(entries[i].lpCompletionKey));
      if (gone == closing_.end()) continue;
      Conn& c = *gone->second;
      if (entries[i].lpOverlapped == &c.read_op) c.reading = false;
      if (entries[i].lpOverlapped == &c.write_op) {
        OnWritten(c, entries[i].dwNumberOfBytesTransferred);
        if (LONG(c.write_op.Internal) < 0 || !StartWrite(c)) c.drain_until = 0;
      }
      Bury(gone->first);
    }
  }
  for (auto* table : {&conns_, &closing_}) {
    for (auto& [id, c] : *table) {
      CancelIoEx(c->pipe, nullptr);
      DWORD n = 0;
      if (c->reading) GetOverlappedResult(c->pipe, &c->read_op, &n, TRUE);
      if (c->writing) GetOverlappedResult(c->pipe, &c->write_op, &n, TRUE);
      CloseHandle(c->pipe);
    }
    table->clear();
  }
  ready_.clear();
  if (lock_file_ != INVALID_HANDLE_VALUE) CloseHandle(lock_file_);
  lock_file_ = INVALID_HANDLE_VALUE;
}

void WinIo::SetAccepting(bool on) {
  accepting_ = on;
  if (on && listen_pipe_ == INVALID_HANDLE_VALUE && !NewListener(false, &listen_trouble_))
    accepting_ = false;
}

bool WinIo::ArmRead(Conn& c) {
  ResetOp(&c.read_op);
  if (!ReadFile(c.pipe, buf_.data(), 0, nullptr, &c.read_op) && GetLastError() != ERROR_IO_PENDING)
    return false;
  c.reading = true;  // completes through the port, even at once
  return true;
}

void WinIo::OnConnected(bool ok, const Sink& sink) {
  HANDLE pipe = listen_pipe_;
  uint32_t id = listen_id_;
  listen_pipe_ = INVALID_HANDLE_VALUE;
  connecting_ = false;
  if (accepting_ && !NewListener(false, &listen_trouble_)) accepting_ = false;
  if (!ok) {
    CloseHandle(pipe);
    return;
  }
  ULONG pid = 0;
  IoEvent e{IoEvent::kAccepted};
  e.conn = id;
  e.same_user = GetNamedPipeClientProcessId(pipe, &pid) && SameUserAsMe(pid);
  e.peer = "process " + std::to_string(pid);
  auto c = std::make_unique<Conn>();
  c->pipe = pipe;
  Conn& conn = *c;
  conns_[id] = std::move(c);
  if (!ArmRead(conn)) {
    sink(e);
    if (conns_.count(id)) Closed(id, sink);
    return;
  }
  sink(e);
}

bool WinIo::ReadAvailable(uint32_t id, size_t budget, const Sink& sink, bool* more) {
  *more = false;
  while (true) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return true;  // the sink closed it
    Conn& c = *it->second;
    DWORD avail = 0;
    if (!PeekNamedPipe(c.pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return ArmRead(c);
    if (budget == 0) {
      *more = true;
      return true;
    }
    DWORD want = DWORD(std::min({size_t(avail), buf_.size(), budget}));
    // The bytes are there, so the read completes at once; the event's low bit
    // keeps it off the completion port.
    OVERLAPPED op{};
    op.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(sync_event_) | 1);
    DWORD got = 0;
    if (!ReadFile(c.pipe, buf_.data(), want, &got, &op)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      WaitForSingleObject(sync_event_, INFINITE);
      if (!GetOverlappedResult(c.pipe, &op, &got, FALSE)) return false;
    }
    budget -= std::min(budget, size_t(got));
    IoEvent e{IoEvent::kReadable};
    e.conn = id;
    e.data = buf_.data();
    e.len = got;
    sink(e);
  }
}

bool WinIo::StartWrite(Conn& c) {
  if (c.writing || c.out.empty()) return true;
  const std::string& first = c.out.front().first->bytes();
  const char* data = first.data() + c.out.front().second;
  size_t len = first.size() - c.out.front().second;
  if (c.out.size() > 1 && len < kCoalesce) {
    c.coalesced.assign(data, len);
    for (size_t i = 1; i < c.out.size(); ++i) {
      const std::string& b = c.out[i].first->bytes();
      if (c.coalesced.size() + b.size() > kCoalesce) break;
      c.coalesced += b;
    }
    data = c.coalesced.data();
    len = c.coalesced.size();
  }
  ResetOp(&c.write_op);
  if (!WriteFile(c.pipe, data, DWORD(len), nullptr, &c.write_op) &&
      GetLastError() != ERROR_IO_PENDING)
    return false;
  c.writing = true;
  return true;
}

void WinIo::OnWritten(Conn& c, DWORD bytes) {
  c.writing = false;
  c.coalesced.clear();
  size_t left = bytes;
  c.unsent -= std::min(c.unsent, left);
  while (left > 0 && !c.out.empty()) {
    auto& [frame, off] = c.out.front();
    size_t rest = frame->bytes().size() - off;
    if (left < rest) {
      off += left;
      break;
    }
    left -= rest;
    c.out.pop_front();
  }
}

bool WinIo::Send(uint32_t conn, const OutFramePtr* frames, size_t count) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return false;
  Conn& c = *it->second;
  for (size_t i = 0; i < count; ++i) {
    c.unsent += frames[i]->bytes().size();
    c.out.emplace_back(frames[i], 0);
  }
  return StartWrite(c);
}

void WinIo::Close(uint32_t conn, bool drain) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  std::unique_ptr<Conn> c = std::move(it->second);
  conns_.erase(it);
  if (c->reading) CancelIoEx(c->pipe, &c->read_op);
  if (c->writing && !drain) CancelIoEx(c->pipe, &c->write_op);
  c->drain_until = drain ? NowMs() + kDrainMs : 0;
  closing_[conn] = std::move(c);
  Bury(conn);
}

void WinIo::Bury(uint32_t id) {
  auto it = closing_.find(id);
  if (it == closing_.end()) return;
  Conn& c = *it->second;
  if (c.reading || c.writing) return;  // the kernel still owns its buffers
  CloseHandle(c.pipe);
  closing_.erase(it);
}

void WinIo::OnCompletion(ULONG_PTR key, OVERLAPPED* op, bool ok, DWORD bytes, size_t budget,
                         const Sink& sink) {
  uint32_t id = uint32_t(key);
  if (id == listen_id_ && op == &connect_op_) {
    OnConnected(ok, sink);
    return;
  }
  if (auto gone = closing_.find(id); gone != closing_.end()) {
    Conn& c = *gone->second;
    if (op == &c.read_op) c.reading = false;
    if (op == &c.write_op) {
      OnWritten(c, ok ? bytes : 0);
      // Its last answers go on out while the drain time lasts.
      if (ok && NowMs() < c.drain_until && !StartWrite(c)) c.writing = false;
    }
    Bury(id);
    return;
  }
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = *it->second;
  if (op == &c.read_op) {
    c.reading = false;
    bool more = false;
    if (!ok || !ReadAvailable(id, budget, sink, &more)) {
      if (conns_.count(id)) Closed(id, sink);
    } else if (more) {
      ready_.push_back(id);
    }
  } else if (op == &c.write_op) {
    OnWritten(c, bytes);
    if (!ok || !StartWrite(c)) {
      Closed(id, sink);
    } else if (c.out.empty()) {
      IoEvent e{IoEvent::kWritable};
      e.conn = id;
      sink(e);
    }
  }
}

bool WinIo::Wait(uint64_t deadline_ms, size_t read_budget, const Sink& sink, std::string* why) {
  if (!listen_trouble_.empty()) {
    // Back to the caller at once: what it does about the failure (a retry time)
    // changes the deadline this wait was given.
    IoEvent e{IoEvent::kAcceptFailed};
    e.why.swap(listen_trouble_);
    sink(e);
    return true;
  }
  uint64_t now = NowMs();
  // A draining close that has run out of time is cut.
  for (auto& [id, c] : closing_) {
    if (c->writing && c->drain_until != 0 && now >= c->drain_until) {
      CancelIoEx(c->pipe, &c->write_op);
      c->drain_until = 0;
    }
    if (c->writing && c->drain_until != 0) deadline_ms = std::min(deadline_ms, c->drain_until);
  }
  // Connections that had more than their budget read on first.
  std::vector<uint32_t> ready;
  ready.swap(ready_);
  for (uint32_t id : ready) {
    bool more = false;
    if (!conns_.count(id)) continue;
    if (!ReadAvailable(id, read_budget, sink, &more)) {
      if (conns_.count(id)) Closed(id, sink);
    } else if (more) {
      ready_.push_back(id);
    }
  }
  DWORD timeout = INFINITE;
  if (!ready.empty() || !ready_.empty())
    timeout = 0;
  else if (deadline_ms != kNoDeadline)
    timeout = deadline_ms <= now ? 0 : DWORD(std::min<uint64_t>(deadline_ms - now, 0x7fffffff));
  OVERLAPPED_ENTRY entries[64];
  ULONG n = 0;
  if (!GetQueuedCompletionStatusEx(port_, entries, 64, &n, timeout, FALSE)) {
    if (GetLastError() == WAIT_TIMEOUT) return true;
    SetWhy(why, "waiting for completions: " + LastOsErrorText());
    return false;
  }
  for (ULONG i = 0; i < n; ++i) {
    const OVERLAPPED_ENTRY& e = entries[i];
    if (e.lpCompletionKey == kWakeKey) continue;
    // The entry says how many bytes moved but not whether it failed: the
    // operation's own status does.
    bool ok = e.lpOverlapped != nullptr && LONG(e.lpOverlapped->Internal) >= 0;
    OnCompletion(e.lpCompletionKey, e.lpOverlapped, ok, e.dwNumberOfBytesTransferred, read_budget,
                 sink);
  }
  return true;
}

}  // namespace

void SetPipeInstanceMaker(PipeInstanceMaker maker) {
  gMaker.store(maker);
}

std::unique_ptr<DaemonIo> NewPlatformIo(const Endpoint& endpoint, uint32_t) {
  return std::make_unique<WinIo>(endpoint);
}

}  // namespace kvipc
