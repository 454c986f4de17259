#ifndef IPC_DAEMON_DAEMON_IMPL_H_
#define IPC_DAEMON_DAEMON_IMPL_H_

// The daemon's state, shared by its platform-neutral core (daemon.cc: modules,
// dispatch, the DaemonMethods table) and its I/O backend (daemon_io_*.cc:
// endpoint, event loop, reads and writes).

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "daemon.h"
#include "drovane.h"
#include "endpoint.h"
#include "io_types.h"
#include "ipc_module.h"
#include "module_host.h"
#include "wire.h"

namespace kvipc {

struct Client {
  uint32_t id = 0;
  ClientIo io;
  bool hello_done = false;  // modules know it (ClientUp ran)
  bool closing = false;     // scheduled for disconnect: no more reads or sends
  IPCClientInfo info{};
  std::vector<uint8_t> in;  // the start of a frame that has not fully arrived
  std::string out;          // bytes the socket has not taken yet
  size_t out_off = 0;
};

struct Daemon::Impl {
  explicit Impl(DaemonOptions o) : opt(std::move(o)), endpoint(ResolveEndpoint(opt.socket_path)) {}

  DaemonOptions opt;
  Endpoint endpoint;
  std::atomic<bool> stop{false};
  std::thread::id dispatch_thread;
  uint64_t started_ms = 0;
  uint64_t idle_since_ms = 0;
  uint64_t next_log_check_ms = 0;  // when EndTurn next looks at the log's size
  uint32_t next_id = 1;
  std::unordered_map<uint32_t, std::unique_ptr<Client>> clients;
  std::vector<uint32_t> to_close;
  ModuleHost modules;
  DaemonMethods methods{};

  DaemonIo io;  // the I/O backend's own state

  // Core (daemon.cc).
  void Log(const char* format, ...) DV_PRINTF_LIKE(2, 3);
  Client* Find(ClientHandle handle);
  uint32_t ReserveClientId() { return next_id++; }
  Client* NewClient(uint32_t id);  // the backend fills in its io
  // Whether a new client may stay: past the connection limit it is answered
  // IPC_ERROR_CONNECTION_LIMIT and scheduled to close (false).
  bool Admit(Client* c);
  // The answer to a hello (or its refusal) for this client.
  std::string HelloAnswer(kvStatus status, uint32_t client_id) const;
  // Takes bytes read from the client: dispatches every whole frame, keeps the rest
  // of an incomplete one; stops at a protocol error.
  void OnBytes(Client* c, const uint8_t* data, size_t n);
  // The client's stream has ended (half a frame left is a protocol error).
  void PeerClosed(Client* c);
  // Handles every whole frame in data[0..len); returns the bytes they took.
  size_t DispatchFrames(Client* c, const uint8_t* data, size_t len);
  void KeepInput(Client* c, const uint8_t* data, size_t n);
  void OnFrame(Client* c, const FrameView& frame);
  void OnControl(Client* c, const FrameView& frame);
  kvStatus Queue(Client* c, const kvID& target, const void* data, uint32_t len);
  void ScheduleClose(Client* c, const std::string& reason);
  // Disconnects every scheduled client: ClientDown to each module, then the socket.
  void ReapClosed();
  void StopAll();  // the orderly end of Run
  // The end of a dispatch turn, after its replies went out and before the loop
  // waits again: module output buffered in this turn goes to stdout now.
  void EndTurn();
  // How long the loop may wait before the idle time is up: -1 for as long as it
  // takes (clients connected, or no idle exit), 0 when it is up (said in the log).
  int64_t IdleTimeLeftMs();
  std::string StatusBody() const;

  // I/O backend (daemon_io_<platform>.cc).
  StartResult OpenEndpoint(std::string* why);
  void Loop();
  void ReadFrom(Client* c);
  // Writes now what the socket takes; keeps the rest in c->out. False on a dead
  // socket.
  bool Write(Client* c, const uint8_t* header, const void* data, uint32_t len);
  void Flush(Client* c);
  void CloseSocket(Client* c);
  void CloseEndpoint();
  // The wake-up channel lives as long as the Daemon, so that RequestStop from any
  // thread never meets it half closed.
  void OpenWake();
  void CloseWake();
  void Wake();  // async-signal-safe: makes Loop look at `stop`
  static uint64_t NowMs();
};

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_IMPL_H_
