#include "connection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "connection_transport.h"
#include "process_ids.h"
#include "why.h"

namespace kvipc {
namespace {

// The last line of a text file (its last 4 KiB read), without its line end; empty
// when there is none.
std::string ReadLastLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  std::streamoff size = in.tellg();
  std::streamoff from = std::max<std::streamoff>(0, size - 4096);
  in.seekg(from);
  std::string tail(size_t(size - from), '\0');
  in.read(tail.data(), std::streamsize(tail.size()));
  tail.resize(size_t(in.gcount()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  size_t nl = tail.find_last_of("\r\n");
  return nl == std::string::npos ? tail : tail.substr(nl + 1);
}

// Why a daemon started in auto mode failed: its exit status and the last line its
// background copy logged, which says why.
std::string StartFailure(const Endpoint& endpoint, int code) {
  std::string log = ReadLastLine(endpoint.log_file);
  return "the IPC daemon started for " + endpoint.socket + " failed (exit status " +
         std::to_string(code) + ")" + (log.empty() ? "" : ": " + log);
}

}  // namespace

bool FastLocksByDefault() {
  const char* path = getenv(kLockPathEnv);
  return path == nullptr || strcmp(path, "daemon") != 0;
}

std::vector<std::string> DaemonArguments(const Endpoint& endpoint, const std::string& daemon_path,
                                         const std::vector<std::string>& options) {
  std::vector<std::string> args = {daemon_path.empty() ? DaemonExecutable() : daemon_path,
                                   "--auto"};
  args.insert(args.end(), options.begin(), options.end());
  if (!endpoint.place.empty()) args.insert(args.end(), {"--socket", endpoint.place});
  return args;
}

kvStatus Connection::Open(const ConnectOptions& options, std::unique_ptr<Connection>* out,
                          std::string* why) {
  Endpoint endpoint = ResolveEndpoint(options.socket_path);
  std::string reason;
  if (kvStatus s = PrepareDirectory(endpoint.dir, &reason); KV_FAILED(s)) {
    SetWhy(why, reason);
    return s;
  }
  const Deadline deadline = Clock::now() + options.start_bound;
  auto backoff = std::chrono::milliseconds(1);
  Deadline next_start = Clock::now();
  ConnectionIo io;
  while (true) {
    kvStatus attempt = TryConnect(endpoint, &io, &reason);
    if (attempt == KV_OK) break;
    if (attempt != IPC_ERROR_NO_DAEMON && attempt != IPC_ERROR_CONNECTION_LIMIT) {
      SetWhy(why, reason);
      return IPC_ERROR_NO_DAEMON;
    }
    if (attempt == IPC_ERROR_NO_DAEMON) {
      if (!options.auto_start) {
        SetWhy(why, "no IPC daemon answers at " + endpoint.socket);
        return IPC_ERROR_NO_DAEMON;
      }
      // Start one unless a daemon is starting already; again now and then, since
      // the daemon started may have lost a start race to one that has died since.
      if (Clock::now() >= next_start && !DaemonHoldsLock(endpoint)) {
        StartTurn turn;
        if (turn.Take(endpoint, deadline)) {
          // Whoever had the turn before may have started one meanwhile.
          attempt = TryConnect(endpoint, &io, &reason);
          if (attempt == KV_OK) break;
          if (attempt == IPC_ERROR_NO_DAEMON && !DaemonHoldsLock(endpoint)) {
            int code = 0;
            kvStatus s = StartDaemon(endpoint, options.daemon_path, options.daemon_options,
                                     deadline, &code, &reason);
            if (s == IPC_ERROR_NO_DAEMON || (s == KV_OK && code != 0)) {
              if (s == KV_OK) reason = StartFailure(endpoint, code);
              SetWhy(why, reason);
              return IPC_ERROR_NO_DAEMON;
            }
            next_start = Clock::now() + std::chrono::seconds(2);
          }
          continue;
        }
      }
    }
    if (Clock::now() >= deadline) {
      SetWhy(why, "no IPC daemon answers at " + endpoint.socket + " and none could be started");
      return IPC_ERROR_NO_DAEMON;
    }
    std::this_thread::sleep_for(backoff);
    backoff = std::min(backoff * 2, std::chrono::milliseconds(50));
  }
  std::unique_ptr<Connection> conn(new Connection(io));
  if (!PeerIsThisUser(io)) {
    SetWhy(why, endpoint.socket + ": the daemon there runs as another user");
    return IPC_ERROR_PEER;
  }
  std::string refused;
  if (kvStatus s = conn->Hello(deadline, &refused); KV_FAILED(s)) {
    SetWhy(why, endpoint.socket + ": " + KV_StatusMessage(s) + refused);
    return s;
  }
  *out = std::move(conn);
  return KV_OK;
}

kvStatus Connection::Hello(Deadline deadline, std::string* why) {
  std::string hello = EncodeHello({kProtocolVersion, CurrentProcessId(), CurrentThreadId()});
  // A daemon that refuses this client answers and closes at once; its answer is
  // still there to read even when the send itself failed.
  kvStatus sent = Send(kDaemonTarget, hello.data(), uint32_t(hello.size()));
  FrameView frame;
  kvStatus s = Receive(deadline, &frame);
  if (KV_FAILED(s)) return KV_FAILED(sent) ? sent : s;
  HelloReply reply;
  if (!(frame.target == kDaemonTarget) ||
      !DecodeHelloReply(frame.payload, frame.payload_len, &reply))
    return IPC_ERROR_PROTOCOL;
  // A daemon that names another version, or none, may still have taken this
  // hello (builds that spoke different wires under version 1 took each other):
  // what it says next would be misread, so the client refuses it too.
  if (reply.status == IPC_ERROR_VERSION || reply.protocol != kProtocolVersion) {
    *why = " (the daemon, pid " + std::to_string(reply.daemon_pid) + ", speaks wire protocol " +
           std::to_string(reply.protocol) + ", this client " + std::to_string(kProtocolVersion) +
           ": a client and its daemon must come from the same release)";
    return IPC_ERROR_VERSION;
  }
  if (KV_FAILED(reply.status)) return reply.status;
  daemon_protocol_ = reply.protocol;
  client_id_ = reply.client_id;
  daemon_pid_ = reply.daemon_pid;
  max_frame_ = std::max(reply.max_frame, kMinMaxFrame);
  return KV_OK;
}

kvStatus Connection::Receive(Deadline deadline, FrameView* frame) {
  start_ += consumed_;
  consumed_ = 0;
  while (true) {
    size_t need = 0;
    switch (DecodeFrame(buf_.data() + start_, end_ - start_, max_frame_, frame, &need)) {
      case DecodeResult::kFrame:
        consumed_ = need;
        return KV_OK;
      case DecodeResult::kMalformed:
      case DecodeResult::kTooLarge:
        dead_ = true;
        return IPC_ERROR_PROTOCOL;
      case DecodeResult::kNeedMore:
        break;
    }
    if (dead_) return IPC_ERROR_DISCONNECTED;
    // Make room: move what is left to the front, grow for a frame larger than the
    // buffer.
    if (start_ > 0) {
      memmove(buf_.data(), buf_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    if (need > buf_.size()) buf_.resize(need);
    if (kvStatus s = Fill(deadline); KV_FAILED(s)) return s;
  }
}

}  // namespace kvipc
