#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "connection.h"
#include "endpoint.h"
#include "unix_socket.h"

extern char** environ;

namespace kvipc {
namespace {

void SetWhy(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

// Starts the daemon in its auto mode; it detaches at once and this waits only for
// that first step, so no child is left behind.
bool StartDaemon(const Endpoint& endpoint, const std::string& daemon_path, std::string* why) {
  std::string exe = daemon_path.empty() ? DaemonExecutable() : daemon_path;
  std::string mode = "--auto", flag = "--socket", place = endpoint.place;
  char* argv[] = {exe.data(), mode.data(), place.empty() ? nullptr : flag.data(), place.data(),
                  nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    SetWhy(why, "cannot start " + exe + ": " + strerror(rc));
    return false;
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

uint64_t CurrentThreadId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }
uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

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
  int fd = -1;
  while (true) {
    int err = 0;
    fd = ConnectUnix(endpoint.socket, &err);
    if (fd >= 0) break;
    if (err != ENOENT && err != ECONNREFUSED) {
      SetWhy(why, endpoint.socket + ": " + strerror(err));
      return IPC_ERROR_NO_DAEMON;
    }
    if (!options.auto_start) {
      SetWhy(why, "no IPC daemon answers at " + endpoint.socket);
      return IPC_ERROR_NO_DAEMON;
    }
    // Start one unless a daemon is starting already; again now and then, since the
    // daemon we started may have lost a start race to one that has died since.
    if (Clock::now() >= next_start && !DaemonHoldsLock(endpoint)) {
      if (!StartDaemon(endpoint, options.daemon_path, why)) return IPC_ERROR_NO_DAEMON;
      next_start = Clock::now() + std::chrono::seconds(2);
    }
    if (Clock::now() >= deadline) {
      SetWhy(why, "no IPC daemon answers at " + endpoint.socket + " and none could be started");
      return IPC_ERROR_NO_DAEMON;
    }
    std::this_thread::sleep_for(backoff);
    backoff = std::min(backoff * 2, std::chrono::milliseconds(50));
  }
  unsigned uid = 0;
  if (!PeerUid(fd, &uid) || uid != geteuid()) {
    close(fd);
    SetWhy(why, endpoint.socket + ": the daemon there runs as another user");
    return IPC_ERROR_PEER;
  }
  std::unique_ptr<Connection> conn(new Connection(ConnectionIo{fd}));
  if (kvStatus s = conn->Hello(deadline); KV_FAILED(s)) {
    SetWhy(why, endpoint.socket + ": " + KV_StatusMessage(s));
    return s;
  }
  *out = std::move(conn);
  return KV_OK;
}

Connection::~Connection() { close(io_.fd); }

void Connection::Shutdown() {
  dead_ = true;
  shutdown(io_.fd, SHUT_RDWR);
}

kvStatus Connection::Send(const kvID& target, const void* data, uint32_t len) {
  if (dead_) return IPC_ERROR_DISCONNECTED;
  if (len > kDefaultMaxFrame - kFrameHeaderSize) return IPC_ERROR_TOO_LARGE;
  uint8_t header[kFrameHeaderSize];
  EncodeFrameHeader(target, len, header);
  iovec iov[2] = {{header, sizeof(header)}, {const_cast<void*>(data), len}};
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = len > 0 ? 2 : 1;
  size_t left = sizeof(header) + len;
  while (left > 0) {
    ssize_t n = sendmsg(io_.fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The connection is marked lost by the read that sees its end, so that an
      // answer the daemon sent before closing is still read.
      return IPC_ERROR_DISCONNECTED;
    }
    left -= size_t(n);
    // Step over what was written; a partial write is rare on a local socket.
    while (n > 0 && msg.msg_iovlen > 0) {
      size_t take = std::min(size_t(n), msg.msg_iov[0].iov_len);
      msg.msg_iov[0].iov_base = static_cast<uint8_t*>(msg.msg_iov[0].iov_base) + take;
      msg.msg_iov[0].iov_len -= take;
      n -= ssize_t(take);
      if (msg.msg_iov[0].iov_len == 0) {
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
    }
  }
  return KV_OK;
}

kvStatus Connection::Fill(Deadline deadline) {
  while (true) {
    if (deadline != kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      int timeout = left.count() <= 0 ? 0 : int(std::min<int64_t>(left.count() + 1, 1 << 30));
      pollfd p{io_.fd, POLLIN, 0};
      int rc = poll(&p, 1, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return IPC_ERROR_TIMEOUT;
    }
    ssize_t n = recv(io_.fd, buf_.data() + end_, buf_.size() - end_, 0);
    if (n > 0) {
      end_ += size_t(n);
      return KV_OK;
    }
    if (n < 0 && errno == EINTR) continue;
    dead_ = true;
    return IPC_ERROR_DISCONNECTED;
  }
}

}  // namespace kvipc
