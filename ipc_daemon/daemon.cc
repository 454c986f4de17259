#include "daemon.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "daemon_impl.h"
#include "daemon_process.h"
#include "daemon_send.h"
#include "free_memory.h"
#include "lock_module.h"
#include "lock_protocol.h"
#include "lock_state.h"
#include "lock_table_shm.h"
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

}  // namespace

kvStatus SendMsgWithDescriptor(ClientHandle client, const kvID* target, const void* data,
                               uint32_t len, std::shared_ptr<const int> descriptor) {
  if (!OnDispatchThread()) return KV_ERROR_WRONG_THREAD;
  if (target == nullptr || (data == nullptr && len > 0)) return KV_ERROR_INVALID_ARG;
  Client* c = Serving().Find(client);
  if (c == nullptr || c->closing) return IPC_ERROR_NO_CLIENT;
  return Serving().Queue(c, *target, data, len, std::move(descriptor));
}

namespace {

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

// Reads of one connection stop at this much per turn, so one busy client cannot
// starve the rest.
constexpr size_t kReadBudget = 256 * 1024;
// The lock file's holder may be a client checking for a daemon for a moment: a
// start tries this often, this far apart, before taking it for another daemon's.
constexpr int kLockAttempts = 20;
constexpr auto kLockRetryGap = std::chrono::milliseconds(5);
// Taking connections, once paused, is tried again after this long at the latest
// (sooner when a client leaves).
constexpr uint64_t kAcceptRetryMs = 250;
// A subscriber is handed event batches while the backend holds less than this
// of its output; the rest waits in the shared log.
constexpr size_t kEventFeed = 64 * 1024;
// A client gone with this much output unsent has the memory given back to the
// system (a walk of the heap: not for every client that leaves).
constexpr size_t kGiveBackAfter = 1 << 20;

}  // namespace

uint64_t MonotonicMs() {
  using namespace std::chrono;
  return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

OutFrame::OutFrame(size_t* live, const kvID& target, const void* payload, uint32_t len,
                   std::shared_ptr<const int> descriptor)
    : live_(live), descriptor_(std::move(descriptor)) {
  bytes_.resize(kFrameHeaderSize + len);
  EncodeFrameHeader(target, len, reinterpret_cast<uint8_t*>(bytes_.data()));
  if (len > 0) memcpy(bytes_.data() + kFrameHeaderSize, payload, len);
  *live_ += cost();
}

OutFrame::OutFrame(size_t* live, std::string frames) : live_(live), bytes_(std::move(frames)) {
  *live_ += cost();
}

Daemon::Impl::Impl(DaemonOptions o, std::unique_ptr<DaemonIo> backend)
    : opt(std::move(o)), endpoint(ResolveEndpoint(opt.socket_path)), io(std::move(backend)) {
  if (io == nullptr) io = NewPlatformIo(endpoint, opt.max_clients);
}

Daemon::Daemon(DaemonOptions options) : Daemon(std::move(options), nullptr) {}

Daemon::Daemon(DaemonOptions options, std::unique_ptr<DaemonIo> io)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(io))) {
  DaemonMethods& m = impl_->methods;
  m.version = kIPCMethodsVersion;
  m.GetClientInfo = DM_GetClientInfo;
  m.SendMsg = DM_SendMsg;
  m.DisconnectClient = DM_DisconnectClient;
  m.GetClientCount = DM_GetClientCount;
  m.LogMessage = DM_LogMessage;
  m.GetClientID = DM_GetClientID;
}

Daemon::~Daemon() {
  if (gServing.load() == impl_.get()) {
    impl_->StopAll();
    gServing.store(nullptr);
  }
  impl_->io->CloseEndpoint();
}

void Daemon::RequestStop() {
  impl_->stop = true;
  impl_->io->Wake();
}

StartResult Daemon::Start(std::string* why) {
  if (gServing.load() != nullptr) {
    SetWhy(why, "another daemon runs in this process");
    return StartResult::kFailed;
  }
  return impl_->Start(why);
}

LockAttempt Daemon::Impl::TakeLock(std::string* why) {
  LockAttempt a = LockAttempt::kBusy;
  for (int attempt = 0; attempt < kLockAttempts && a == LockAttempt::kBusy; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kLockRetryGap);
    a = io->TryLock(why);
  }
  if (a == LockAttempt::kBusy) SetWhy(why, "another daemon already serves " + endpoint.socket);
  return a;
}

StartResult Daemon::Impl::Start(std::string* why) {
  if (kvStatus s = PrepareDirectory(endpoint.dir, why); KV_FAILED(s)) return StartResult::kFailed;
  switch (TakeLock(why)) {
    case LockAttempt::kTaken:
      break;
    case LockAttempt::kBusy:
      return StartResult::kAlreadyRunning;
    case LockAttempt::kFailed:
      return StartResult::kFailed;
  }
  StartResult r = io->Listen([this](const std::string& line) { Log("%s", line.c_str()); }, why);
  if (r != StartResult::kStarted) {
    io->CloseEndpoint();
    return r;
  }
  dispatch_thread = std::this_thread::get_id();
  gServing.store(this, std::memory_order_release);
  started_ms = idle_since_ms = Now();
  std::string reason;
  LockModuleOptions lock_options;
  lock_options.trace = opt.trace_locks;
  lock_options.events_from_start = opt.events_from_start;
  lock_options.max_payload = opt.max_frame - kFrameHeaderSize;
  lock_options.state_file = LockStatePath(endpoint.lock_file);
  lock_options.fast_path = opt.fast_path;
  lock_options.ring_drain_ms = opt.ring_drain_ms;
  lock_options.table_socket = endpoint.socket;
  lock_options.send_with_descriptor = SendMsgWithDescriptor;
  // Tables are in no folder now; earlier builds left theirs beside the socket.
  RemoveOldTableFiles(endpoint.socket);
  LockModule_Configure(lock_options);
  if (KV_FAILED(modules.Add("built-in lock service", nullptr, LockModule_GetModules, &methods,
                            &reason))) {
    SetWhy(why, "the lock service cannot start: " + reason);
    gServing.store(nullptr);
    io->CloseEndpoint();
    return StartResult::kFailed;
  }
  auto log = [this](const std::string& line) { Log("%s", line.c_str()); };
  if (opt.load_module_dir)
    modules.LoadFolder(opt.module_dir.empty() ? DefaultModuleDir() : opt.module_dir, &methods, log);
  for (const std::string& path : opt.extra_modules) {
    if (KV_SUCCEEDED(modules.Load(path, &methods, &reason)))
      log("loaded module " + path);
    else
      log("skipped module " + path + ": " + reason);
  }
  Log("serving at %s (pid %u)", endpoint.socket.c_str(), CurrentProcessId());
  MutexLock g(stopped_mu);
  running = true;
  return StartResult::kStarted;
}

void Daemon::Run() {
  Impl& d = *impl_;
  if (gServing.load() != &d) return;
  d.Loop();
  d.StopAll();
  gServing.store(nullptr);
  d.io->CloseEndpoint();
  d.Log("stopped");
  MutexLock g(d.stopped_mu);
  d.running = false;
  d.stopped_cv.notify_all();
}

bool Daemon::WaitStopped(uint32_t timeout_ms) {
  Impl& d = *impl_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  MutexLock g(d.stopped_mu);
  while (d.running) {
    if (d.stopped_cv.wait_until(d.stopped_mu, until) == std::cv_status::timeout) return !d.running;
  }
  return true;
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

void Daemon::Impl::Loop() {
  auto sink = [this](const IoEvent& e) {
    OnEvent(e);
    ReapClosed();
  };
  while (!stop) {
    uint64_t now = Now();
    if (IdleTimeUp(now)) break;
    ExpireHellos(now);
    if (accept_paused && now >= accept_resume_ms) ResumeAccepting();
    EndTurn();
    FanOut();
    ReapClosed();
    if (stop) break;
    std::string why;
    if (!io->Wait(NextDeadline(Now()), kReadBudget, sink, &why)) {
      Log("waiting for events failed: %s", why.c_str());
      break;
    }
    ReapClosed();
  }
}

uint64_t Daemon::Impl::NextDeadline(uint64_t now) const {
  if (!fanout.empty()) return now;
  uint64_t deadline = kNoDeadline;
  if (opt.idle_exit_ms != 0 && clients.empty())
    deadline = std::min(deadline, idle_since_ms + opt.idle_exit_ms);
  if (!awaiting_hello.empty()) {
    auto it = clients.find(awaiting_hello.front());
    deadline = std::min(deadline, it == clients.end() ? now : it->second->hello_due_ms);
  }
  if (accept_paused) deadline = std::min(deadline, accept_resume_ms);
  // The lock module's own next task (the end of a grace).
  int64_t lock_ms = LockModule_WaitMs(-1);
  if (lock_ms >= 0) deadline = std::min(deadline, now + uint64_t(lock_ms));
  return deadline;
}

bool Daemon::Impl::IdleTimeUp(uint64_t now) {
  if (opt.idle_exit_ms == 0 || !clients.empty()) return false;
  if (now - idle_since_ms < opt.idle_exit_ms) return false;
  Log("no clients for %u ms; exiting", opt.idle_exit_ms);
  return true;
}

void Daemon::Impl::ExpireHellos(uint64_t now) {
  while (!awaiting_hello.empty()) {
    auto it = clients.find(awaiting_hello.front());
    if (it != clients.end() && !it->second->hello_done && !it->second->closing) {
      if (it->second->hello_due_ms > now) return;
      ScheduleClose(it->second.get(), "no hello within " + std::to_string(opt.hello_timeout_ms) +
                                          " ms of connecting");
    }
    awaiting_hello.pop_front();
  }
}

void Daemon::Impl::OnEvent(const IoEvent& e) {
  if (e.kind == IoEvent::kAccepted) {
    OnAccepted(e);
    return;
  }
  if (e.kind == IoEvent::kAcceptFailed) {
    OnAcceptFailed(e);
    return;
  }
  auto it = clients.find(e.conn);
  if (it == clients.end() || it->second->closing) return;
  Client* c = it->second.get();
  if (e.kind == IoEvent::kWritable) {
    c->stalled = false;
    if (!Hand(c, nullptr)) return;
    if (c->subscribed && c->next_event < events.next() && !c->in_fanout) {
      c->in_fanout = true;
      fanout.push_back(c->id);
    }
    return;
  }
  if (e.kind == IoEvent::kReadable)
    OnBytes(it->second.get(), e.data, e.len);
  else
    PeerClosed(it->second.get());
}

void Daemon::Impl::OnAccepted(const IoEvent& e) {
  accept_trouble_logged = false;  // an episode of failed accepts, if any, is over
  if (!e.same_user) {
    Log("refused a connection from %s: this daemon serves its own user only", e.peer.c_str());
    io->Close(e.conn, false);
    return;
  }
  auto owned = std::make_unique<Client>(&live_out_bytes);
  Client* c = owned.get();
  c->id = e.conn;
  c->info.clientId = c->id;
  c->info.connectedAtMs = Now();
  clients[c->id] = std::move(owned);
  if (clients.size() > opt.max_clients) {
    std::string reply = HelloAnswer(IPC_ERROR_CONNECTION_LIMIT, 0);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    ScheduleClose(
        c, "refused: the limit of " + std::to_string(opt.max_clients) + " clients is reached");
    return;
  }
  c->hello_due_ms = c->info.connectedAtMs + opt.hello_timeout_ms;
  awaiting_hello.push_back(c->id);
}

void Daemon::Impl::OnAcceptFailed(const IoEvent& e) {
  if (!accept_trouble_logged) {
    Log("cannot take new connections (%s); trying again when a client leaves, or in %llu ms",
        e.why.c_str(), static_cast<unsigned long long>(kAcceptRetryMs));
    accept_trouble_logged = true;
  }
  io->SetAccepting(false);
  accept_paused = true;
  accept_resume_ms = Now() + kAcceptRetryMs;
}

void Daemon::Impl::ResumeAccepting() {
  accept_paused = false;
  io->SetAccepting(true);
}

std::string Daemon::Impl::HelloAnswer(kvStatus status, uint32_t client_id) const {
  return EncodeHelloReply({status, client_id, CurrentProcessId(), opt.max_frame, kProtocolVersion});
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
    // The common case: whole frames straight from the backend's buffer; only a
    // tail that is not a whole frame yet is kept.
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
  c->drain = false;
  // A frame it left half-sent is its last protocol error.
  ScheduleClose(c,
                c->in.empty() ? "" : "protocol error: connection closed in the middle of a frame");
}

void Daemon::Impl::OnFrame(Client* c, const FrameView& frame) {
  if (!c->hello_done) {
    OnHello(c, frame);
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

void Daemon::Impl::OnHello(Client* c, const FrameView& frame) {
  Hello hello;
  if (!(frame.target == kDaemonTarget) || !DecodeHello(frame.payload, frame.payload_len, &hello)) {
    ScheduleClose(c, "protocol error: the first frame is not a hello");
    return;
  }
  if (hello.version != kProtocolVersion) {
    std::string reply = HelloAnswer(IPC_ERROR_VERSION, 0);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    ScheduleClose(c, "refused: it speaks wire protocol " + std::to_string(hello.version) +
                         ", this daemon " + std::to_string(kProtocolVersion));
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
}

std::string Daemon::Impl::StatusBody() const {
  DaemonStatus status;
  status.pid = CurrentProcessId();
  status.uptime_ms = io->NowMs() - started_ms;
  status.clients = uint32_t(clients.size());
  status.socket = endpoint.socket;
  status.version = kLayerVersion;
  status.log_file = opt.log_file;
  status.lock_journal = LockModule_Stats().journal;
  for (const LoadedModule& m : modules.modules()) {
    DaemonStatus::Module entry{m.name, {}};
    for (const ModuleEntry& e : m.entries) entry.targets.push_back(e.target);
    status.modules.push_back(std::move(entry));
  }
  return EncodeStatusReply(status);
}

void Daemon::Impl::OnControl(Client* c, const FrameView& frame) {
  uint8_t op = frame.payload_len >= kReplyHeaderSize ? frame.payload[0] : 0;
  if (op == kOpStatus) {
    std::string body = StatusBody();
    Queue(c, kDaemonTarget, body.data(), uint32_t(body.size()));
  } else if (op == kOpStop) {
    OnStopRequest(c, StopIsForced(frame.payload, frame.payload_len));
  } else {
    // Not a request the daemon knows (text sent to the all-zero target, say): the
    // answer a frame to any target nobody serves gets, and the client stays.
    std::string reply = EncodeErrorReply(IPC_ERROR_NO_TARGET, frame.target);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
  }
}

void Daemon::Impl::OnStopRequest(Client* c, bool force) {
  std::vector<StopHolder> holders;
  for (const LockHolder& h : LockModule_Holders())
    holders.push_back({h.client_id, h.process_id, uint32_t(h.locks)});
  if (!holders.empty() && !force) {
    // Stopping would take the locks from their holders: say who they are.
    std::string reply = EncodeStopRefusal(holders);
    Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
    Log("stop requested by client %u (pid %u) refused: locks are held (holders: %zu)", c->id,
        c->info.processId, holders.size());
    return;
  }
  std::string reply = EncodeControl(kOpStop);
  Queue(c, kDaemonTarget, reply.data(), uint32_t(reply.size()));
  Log("stop requested by client %u (pid %u)%s", c->id, c->info.processId,
      holders.empty() ? "" : ", forced while locks are held");
  stop = true;
}

kvStatus Daemon::Impl::Queue(Client* c, const kvID& target, const void* data, uint32_t len,
                             std::shared_ptr<const int> descriptor) {
  if (len > opt.max_frame - kFrameHeaderSize) return IPC_ERROR_TOO_LARGE;
  // Events waiting for this client go first: an answer never overtakes them.
  if (c->subscribed && c->next_event < events.next() && !SendEvents(c, false))
    return IPC_ERROR_NO_CLIENT;
  // A frame with a descriptor goes alone: the descriptor rides on its first byte.
  if (descriptor == nullptr && io->Unsent(c->id) > 0 &&
      kFrameHeaderSize + len <= ReplyBuffer::kChunk) {
    // It could not go out now anyway: gathered with the others.
    if (!c->replies.Fits(len) && !Hand(c, nullptr)) return IPC_ERROR_NO_CLIENT;
    c->replies.Add(target, data, len);
  } else if (!Hand(c, std::make_shared<const OutFrame>(&live_out_bytes, target, data, len,
                                                       std::move(descriptor)))) {
    return IPC_ERROR_NO_CLIENT;
  }
  CheckPending(c);
  return KV_OK;
}

bool Daemon::Impl::Hand(Client* c, OutFramePtr frame) {
  OutFramePtr frames[2] = {c->replies.Take(), std::move(frame)};
  const size_t first = frames[0] ? 0 : 1, count = (frames[0] ? 1 : 0) + (frames[1] ? 1 : 0);
  if (count == 0 || io->Send(c->id, frames + first, count)) return true;
  c->drain = false;
  ScheduleClose(c, "");
  return false;
}

bool Daemon::Impl::SendEvents(Client* c, bool feed) {
  const uint64_t from = c->next_event;
  const size_t held = io->Unsent(c->id);
  if (from == events.next() || (feed && held >= kEventFeed)) return true;  // back when writable
  size_t room = feed ? kEventFeed - held : ~size_t(0);
  // All it is behind with in one send (a feed's worth at least one batch).
  std::vector<OutFramePtr> batch;
  // Its gathered answers came before these events were made: they go first.
  if (OutFramePtr answers = c->replies.Take()) {
    room -= std::min(room, answers->bytes().size());
    batch.push_back(std::move(answers));
  }
  uint64_t until = from;
  for (; until < events.next(); ++until) {
    const OutFramePtr& f = events.entries[size_t(until - events.first)].frame;
    if (until > from && f->bytes().size() > room) break;
    room -= std::min(room, f->bytes().size());
    batch.push_back(f);
  }
  bool ok = io->Send(c->id, batch.data(), batch.size());
  c->next_event = until;
  events.Release(from, until);
  if (ok) return true;
  c->drain = false;
  ScheduleClose(c, "");
  return false;
}

size_t Daemon::Impl::Unsent(const Client* c) const {
  size_t unsent = io->Unsent(c->id) + c->replies.held();
  if (c->subscribed && c->next_event < events.next()) unsent += events.BytesFrom(c->next_event);
  return unsent;
}

void Daemon::Impl::Unsubscribe(Client* c) {
  if (!c->subscribed) return;
  events.Release(c->next_event, events.next());
  c->subscribed = false;
  subscribers.erase(std::find(subscribers.begin(), subscribers.end(), c));
}

void Daemon::Impl::CheckPending(Client* c) {
  size_t unsent = Unsent(c);
  if (unsent <= opt.max_pending) return;
  c->drain = false;  // cut at once: waiting for it is what the bound prevents
  ScheduleClose(c, "does not read its replies (" + std::to_string(unsent) + " bytes unsent)");
}

void Daemon::Impl::CheckTotalPending() {
  while (live_out_bytes > opt.max_pending_total) {
    Client* worst = nullptr;
    size_t most = 0;
    for (auto& [id, c] : clients) {
      if (c->closing) continue;
      size_t unsent = Unsent(c.get());
      if (unsent > most) {
        most = unsent;
        worst = c.get();
      }
    }
    if (worst == nullptr) return;
    worst->drain = false;
    ScheduleClose(worst, "holds the most of the daemon's " + std::to_string(live_out_bytes) +
                             " unsent bytes (" + std::to_string(most) + "), past the bound of " +
                             std::to_string(opt.max_pending_total));
    ReapClosed();
  }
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
  bool much_freed = false;
  for (size_t i = 0; i < to_close.size(); ++i) {
    auto it = clients.find(to_close[i]);
    if (it == clients.end()) continue;
    Client* c = it->second.get();
    much_freed = much_freed || Unsent(c) >= kGiveBackAfter;
    if (c->hello_done) {
      modules.ForEach([&](const ModuleMethods& m) {
        if (m.clientDown != nullptr) m.clientDown(HandleOf(c));
      });
    }
    Unsubscribe(c);
    if (c->drain) Hand(c, nullptr);
    io->Close(c->id, c->drain);
    clients.erase(it);
    if (clients.empty()) idle_since_ms = Now();
    // A descriptor has come free: try taking connections again.
    if (accept_paused) ResumeAccepting();
  }
  to_close.clear();
  // What a client that did not read left behind is free now, but the allocator
  // would keep it for the process.
  if (much_freed) GiveBackFreeMemory();
}

void Daemon::Impl::EndTurn() {
  std::vector<std::string> bodies;
  std::vector<ClientHandle> to;
  LockModule_EndTurn(&bodies, &to);
  // Who subscribed in this turn hears of the turn's events from its first batch.
  for (ClientHandle h : to) {
    Client* c = Find(h);
    if (c == nullptr || c->closing || c->subscribed) continue;
    c->subscribed = true;
    c->next_event = events.next();
    subscribers.push_back(c);
  }
  for (const std::string& body : bodies) {
    // One buffer for every subscriber: the daemon holds a batch once, however
    // many are behind with it.
    auto frame = std::make_shared<const OutFrame>(&live_out_bytes, kLockServiceTarget, body.data(),
                                                  uint32_t(body.size()));
    events.entries.push_back(
        {frame, events.end() + frame->bytes().size(), uint32_t(subscribers.size())});
  }
  if (!bodies.empty()) {
    for (Client* c : subscribers) {
      if (c->closing) continue;
      if (c->stalled) {
        // Its peer has not read its last feed: only the bound is looked at.
        size_t behind = events.BytesFrom(c->next_event) + kEventFeed;
        if (behind > opt.max_pending) {
          c->drain = false;
          ScheduleClose(c,
                        "does not read its events (" + std::to_string(behind) + " bytes unsent)");
        }
      } else if (!c->in_fanout) {
        c->in_fanout = true;
        fanout.push_back(c->id);
      }
    }
  }
  LockModule_AnswerPings();
  // With nobody to hand them to, batches go at once.
  events.Release(events.next(), events.next());
  CheckTotalPending();
  ReapClosed();
  fflush(stdout);
  // The log's size is looked at once a second at most, not on every turn.
  if (!opt.log_file.empty() && Now() >= next_log_check_ms) {
    RotateLogIfPast(opt.log_file, opt.log_limit);
    next_log_check_ms = Now() + 1000;
  }
}

void Daemon::Impl::FanOut() {
  for (uint32_t served = 0; served < opt.fanout_per_turn && !fanout.empty(); ++served) {
    uint32_t id = fanout.front();
    fanout.pop_front();
    auto it = clients.find(id);
    if (it == clients.end()) continue;
    Client* c = it->second.get();
    c->in_fanout = false;
    if (c->closing) continue;
    // What the backend does not take now waits in the log, once for everyone;
    // the subscriber comes back when its peer has read what it was given, or
    // in a later turn when its socket took the whole feed.
    if (!SendEvents(c, true)) continue;
    CheckPending(c);
    if (c->closing || c->next_event == events.next()) continue;
    if (io->Unsent(c->id) > 0) {
      c->stalled = true;
    } else {
      c->in_fanout = true;
      fanout.push_back(c->id);
    }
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
