#include "daemon.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon_impl.h"
#include "daemon_process.h"
#include "lock_module.h"
#include "lock_state.h"
#include "process_ids.h"
#include "version.h"
#include "wall_clock.h"
#include "why.h"

namespace kvipc {
namespace {

// The DaemonMethods table is a set of plain functions: they reach the one running
// daemon through this pointer. Start publishes it (after setting the dispatch
// thread, which does not change while it is published) and Run or the destructor
// clear it; a module may call from any thread, so it is read atomically.
std::atomic<Daemon::Impl*> gServing{nullptr};

// The daemon serving now; only on its dispatch thread.
Daemon::Impl& Serving() {
  return *gServing.load(std::memory_order_acquire);
}

// A client's input holds only a frame that has not fully arrived. It grows with
// the bytes that come (by a quarter and this step at a time, never past the frame's
// declared size), so a header alone claiming a large frame costs nothing; past
// this much it is given back once the frame is dispatched.
constexpr size_t kInputStep = 16 * 1024;

bool OnDispatchThread() {
  Daemon::Impl* d = gServing.load(std::memory_order_acquire);
  return d != nullptr && std::this_thread::get_id() == d->dispatch_thread;
}

kvStatus DM_GetClientInfo(ClientHandle client, IPCClientInfo* info) {
  if (!OnDispatchThread()) return KV_ERROR_WRONG_THREAD;
  if (info == nullptr) return KV_ERROR_INVALID_ARG;
  Client* c = Serving().Find(client);
  if (c == nullptr) return IPC_ERROR_NO_CLIENT;
  *info = c->info;
  return KV_OK;
}

kvStatus DM_SendMsg(ClientHandle client, const kvID* target, const void* data, uint32_t len) {
  if (!OnDispatchThread()) return KV_ERROR_WRONG_THREAD;
  if (target == nullptr || (data == nullptr && len > 0)) return KV_ERROR_INVALID_ARG;
  Client* c = Serving().Find(client);
  if (c == nullptr || c->closing) return IPC_ERROR_NO_CLIENT;
  return Serving().Queue(c, *target, data, len);
}

kvStatus DM_DisconnectClient(ClientHandle client) {
  if (!OnDispatchThread()) return KV_ERROR_WRONG_THREAD;
  Client* c = Serving().Find(client);
  if (c == nullptr || c->closing) return IPC_ERROR_NO_CLIENT;
  Serving().ScheduleClose(c, "disconnected by a module");
  return KV_OK;
}

uint32_t DM_GetClientCount() {
  if (!OnDispatchThread()) return 0;
  return uint32_t(Serving().clients.size());
}

void DM_LogMessage(const char* line) {
  if (!OnDispatchThread() || line == nullptr) return;
  Serving().Log("%s", line);
}

uint32_t DM_GetClientID(ClientHandle client) {
  if (!OnDispatchThread()) return 0;
  Client* c = Serving().Find(client);
  return c != nullptr ? c->id : 0;
}

ClientHandle HandleOf(const Client* c) {
  return reinterpret_cast<ClientHandle>(static_cast<uintptr_t>(c->id));
}

}  // namespace

Daemon::Daemon(DaemonOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  DaemonMethods& m = impl_->methods;
  m.version = kIPCMethodsVersion;
  m.GetClientInfo = DM_GetClientInfo;
  m.SendMsg = DM_SendMsg;
  m.DisconnectClient = DM_DisconnectClient;
  m.GetClientCount = DM_GetClientCount;
  m.LogMessage = DM_LogMessage;
  m.GetClientID = DM_GetClientID;
  impl_->OpenWake();
}

Daemon::~Daemon() {
  if (gServing.load() == impl_.get()) {
    impl_->StopAll();
    gServing.store(nullptr);
  }
  impl_->CloseEndpoint();
  impl_->CloseWake();
}

void Daemon::RequestStop() {
  impl_->stop = true;
  impl_->Wake();
}

StartResult Daemon::Start(std::string* why) {
  Impl& d = *impl_;
  if (gServing.load() != nullptr) {
    SetWhy(why, "another daemon runs in this process");
    return StartResult::kFailed;
  }
  if (kvStatus s = PrepareDirectory(d.endpoint.dir, why); KV_FAILED(s)) return StartResult::kFailed;
  StartResult r = d.OpenEndpoint(why);
  if (r != StartResult::kStarted) return r;

  d.dispatch_thread = std::this_thread::get_id();
  gServing.store(&d, std::memory_order_release);
  d.started_ms = d.idle_since_ms = Impl::NowMs();
  std::string reason;
  LockModuleOptions lock_options;
  lock_options.trace = d.opt.trace_locks;
  lock_options.max_payload = d.opt.max_frame - kFrameHeaderSize;
  lock_options.state_file = LockStatePath(d.endpoint.lock_file);
  lock_options.fast_path = d.opt.fast_path;
  lock_options.table_socket = d.endpoint.socket;
  LockModule_Configure(lock_options);
  if (KV_FAILED(d.modules.Add("built-in lock service", nullptr, LockModule_GetModules, &d.methods,
                              &reason))) {
    SetWhy(why, "the lock service cannot start: " + reason);
    return StartResult::kFailed;
  }
  auto log = [&d](const std::string& line) { d.Log("%s", line.c_str()); };
  if (d.opt.load_module_dir)
    d.modules.LoadFolder(d.opt.module_dir.empty() ? DefaultModuleDir() : d.opt.module_dir,
                         &d.methods, log);
  for (const std::string& path : d.opt.extra_modules) {
    if (KV_SUCCEEDED(d.modules.Load(path, &d.methods, &reason)))
      log("loaded module " + path);
    else
      log("skipped module " + path + ": " + reason);
  }
  d.Log("serving at %s (pid %u)", d.endpoint.socket.c_str(), CurrentProcessId());
  return StartResult::kStarted;
}

void Daemon::Run() {
  Impl& d = *impl_;
  if (gServing.load() != &d) return;
  d.Loop();
  d.StopAll();
  gServing.store(nullptr);
  d.CloseEndpoint();
  d.Log("stopped");
}

void Daemon::Impl::Log(const char* format, ...) {
  char line[2048];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  if (opt.log_file.empty()) {
    fprintf(stderr, "ipc-daemon: %s\n", line);
    return;
  }
  // In a log file of its own every line says when.
  fprintf(stderr, "%s ipc-daemon: %s\n", WallClockNow().c_str(), line);
}

Client* Daemon::Impl::Find(ClientHandle handle) {
  auto it = clients.find(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)));
  return it == clients.end() ? nullptr : it->second.get();
}

Client* Daemon::Impl::NewClient(uint32_t id) {
  auto c = std::make_unique<Client>();
  c->id = id;
  c->info.clientId = c->id;
  c->info.connectedAtMs = NowMs();
  Client* raw = c.get();
  clients[raw->id] = std::move(c);
  return raw;
}

bool Daemon::Impl::Admit(Client* c) {
  if (clients.size() <= opt.max_clients) return true;
  std::string reply = HelloAnswer(IPC_ERROR_CONNECTION_LIMIT, 0);
  Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
  ScheduleClose(c,
                "refused: the limit of " + std::to_string(opt.max_clients) + " clients is reached");
  return false;
}

std::string Daemon::Impl::HelloAnswer(kvStatus status, uint32_t client_id) const {
  return EncodeHelloReply({status, client_id, CurrentProcessId(), opt.max_frame});
}

size_t Daemon::Impl::DispatchFrames(Client* c, const uint8_t* data, size_t len) {
  size_t pos = 0;
  while (!c->closing) {
    FrameView frame;
    size_t size = 0;
    DecodeResult r = DecodeFrame(data + pos, len - pos, opt.max_frame, &frame, &size);
    if (r == DecodeResult::kMalformed) {
      ScheduleClose(c, "protocol error: frame length below the 20-byte header");
      break;
    }
    if (r == DecodeResult::kTooLarge) {
      ScheduleClose(c, "protocol error: frame of " + std::to_string(GetU32(data + pos)) +
                           " bytes exceeds the limit of " + std::to_string(opt.max_frame));
      break;
    }
    if (r == DecodeResult::kNeedMore) break;
    OnFrame(c, frame);
    pos += size;
  }
  return pos;
}

void Daemon::Impl::KeepInput(Client* c, const uint8_t* data, size_t n) {
  std::vector<uint8_t>& in = c->in;
  size_t want = in.size() + n;
  if (want > in.capacity()) {
    size_t cap = in.size() + in.size() / 4 + kInputStep;
    // Once the length is here, never past the frame it declares (DecodeFrame has
    // held that to the limit).
    if (want >= 4) {
      uint8_t length[4];
      for (size_t k = 0; k < 4; ++k) length[k] = k < in.size() ? in[k] : data[k - in.size()];
      cap = std::min(cap, size_t(GetU32(length)));
    }
    in.reserve(std::max(want, cap));
  }
  in.insert(in.end(), data, data + n);
}

void Daemon::Impl::OnBytes(Client* c, const uint8_t* data, size_t n) {
  if (c->in.empty()) {
    // The common case: whole frames straight from the read buffer; only a tail
    // that is not a whole frame yet is kept.
    size_t used = DispatchFrames(c, data, n);
    if (!c->closing && used < n) KeepInput(c, data + used, n - used);
    return;
  }
  KeepInput(c, data, n);
  size_t used = DispatchFrames(c, c->in.data(), c->in.size());
  if (c->closing) return;
  c->in.erase(c->in.begin(), c->in.begin() + ptrdiff_t(used));
  if (c->in.empty() && c->in.capacity() > kInputStep) std::vector<uint8_t>().swap(c->in);
}

void Daemon::Impl::PeerClosed(Client* c) {
  // A frame it left half-sent is its last protocol error.
  ScheduleClose(c,
                c->in.empty() ? "" : "protocol error: connection closed in the middle of a frame");
}

void Daemon::Impl::OnFrame(Client* c, const FrameView& frame) {
  if (!c->hello_done) {
    Hello hello;
    if (!(frame.target == kDaemonTarget) ||
        !DecodeHello(frame.payload, frame.payload_len, &hello)) {
      ScheduleClose(c, "protocol error: the first frame is not a hello");
      return;
    }
    if (hello.version != kProtocolVersion) {
      std::string reply = HelloAnswer(IPC_ERROR_VERSION, 0);
      Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
      ScheduleClose(c, "protocol error: hello with protocol version " +
                           std::to_string(hello.version) + ", this daemon speaks " +
                           std::to_string(kProtocolVersion));
      return;
    }
    c->info.processId = hello.process_id;
    c->info.threadId = hello.thread_id;
    std::string reply = HelloAnswer(KV_OK, c->id);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    c->hello_done = true;
    modules.ForEach([&](const ModuleMethods& m) {
      if (m.clientUp != nullptr) m.clientUp(HandleOf(c));
    });
    return;
  }
  if (frame.target == kDaemonTarget) {
    OnControl(c, frame);
    return;
  }
  const ModuleMethods* owner = modules.Owner(frame.target);
  if (owner == nullptr) {
    std::string reply = EncodeErrorReply(IPC_ERROR_NO_TARGET, frame.target);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    return;
  }
  if (owner->handleMsg != nullptr)
    owner->handleMsg(HandleOf(c), &frame.target, frame.payload, frame.payload_len);
}

std::string Daemon::Impl::StatusBody() const {
  DaemonStatus status;
  status.pid = CurrentProcessId();
  status.uptime_ms = NowMs() - started_ms;
  status.clients = uint32_t(clients.size());
  status.socket = endpoint.socket;
  status.version = kLayerVersion;
  status.log_file = opt.log_file;
  for (const LoadedModule& m : modules.modules()) {
    DaemonStatus::Module entry{m.name, {}};
    for (const ModuleEntry& e : m.entries) entry.targets.push_back(e.target);
    status.modules.push_back(std::move(entry));
  }
  return EncodeStatusReply(status);
}

void Daemon::Impl::OnControl(Client* c, const FrameView& frame) {
  uint8_t op = frame.payload_len > 0 ? frame.payload[0] : 0;
  if (op == kOpStatus) {
    std::string body = StatusBody();
    Queue(c, kDaemonTarget, body.data(), uint32_t(body.size()));
  } else if (op == kOpStop) {
    std::string reply = EncodeControl(kOpStop);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    Log("stop requested by client %u (pid %u)", c->id, c->info.processId);
    stop = true;
  } else {
    ScheduleClose(c, "protocol error: unknown control message " + std::to_string(op));
  }
}

kvStatus Daemon::Impl::Queue(Client* c, const kvID& target, const void* data, uint32_t len) {
  if (len > opt.max_frame - kFrameHeaderSize) return IPC_ERROR_TOO_LARGE;
  uint8_t header[kFrameHeaderSize];
  EncodeFrameHeader(target, len, header);
  if (!Write(c, header, data, len)) {
    ScheduleClose(c, "");
    return IPC_ERROR_NO_CLIENT;
  }
  if (c->out.size() - c->out_off > opt.max_pending) {
    ScheduleClose(c, "does not read its replies (" + std::to_string(c->out.size() - c->out_off) +
                         " bytes unsent)");
  }
  return KV_OK;
}

void Daemon::Impl::ScheduleClose(Client* c, const std::string& reason) {
  if (c->closing) return;
  c->closing = true;
  to_close.push_back(c->id);
  if (!reason.empty())
    Log("client %u (pid %u): %s; disconnecting it", c->id, c->info.processId, reason.c_str());
}

void Daemon::Impl::ReapClosed() {
  // In the order scheduled; ClientDown handlers may send to others and so schedule
  // more, which this loop reaches too.
  for (size_t i = 0; i < to_close.size(); ++i) {
    auto it = clients.find(to_close[i]);
    if (it == clients.end()) continue;
    Client* c = it->second.get();
    if (c->hello_done) {
      modules.ForEach([&](const ModuleMethods& m) {
        if (m.clientDown != nullptr) m.clientDown(HandleOf(c));
      });
    }
    Flush(c);  // a last answer (a refused hello) still goes out when it can
    CloseSocket(c);
    clients.erase(it);
    if (clients.empty()) idle_since_ms = NowMs();
  }
  to_close.clear();
}

int64_t Daemon::Impl::IdleTimeLeftMs() {
  if (opt.idle_exit_ms == 0 || !clients.empty()) return -1;
  uint64_t idle = NowMs() - idle_since_ms;
  if (idle < opt.idle_exit_ms) return int64_t(opt.idle_exit_ms - idle);
  Log("no clients for %u ms; exiting", opt.idle_exit_ms);
  return 0;
}

void Daemon::Impl::EndTurn() {
  LockModule_EndTurn();
  ReapClosed();  // a subscriber that the events put past its bound
  fflush(stdout);
  // The log's size is looked at once a second at most, not on every turn.
  if (!opt.log_file.empty() && NowMs() >= next_log_check_ms) {
    RotateLogIfPast(opt.log_file, opt.log_limit);
    next_log_check_ms = NowMs() + 1000;
  }
}

void Daemon::Impl::StopAll() {
  LockModule_Stopping();  // the holders' locks stay theirs, for the next daemon
  std::vector<uint32_t> ids;
  for (auto& [id, c] : clients)
    if (!c->closing) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  for (uint32_t id : ids) ScheduleClose(clients[id].get(), "");
  ReapClosed();
  modules.UnloadAll();
  EndTurn();
}

}  // namespace kvipc
