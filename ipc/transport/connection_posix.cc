#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "connection.h"
#include "connection_transport.h"
#include "endpoint.h"
#include "os_error.h"
#include "unix_socket.h"
#include "why.h"

extern char** environ;

namespace kvipc {
namespace {

// Threads of this process take turns at starting a daemon. A flag under a mutex
// rather than a timed mutex, whose timed lock the thread sanitizer cannot follow.
struct Turn {
  std::mutex mutex;
  std::condition_variable released;
  bool taken = false;
};
Turn gStartTurn;

// Waits up to the deadline for the child to end and reaps it. KV_OK with its exit
// status in *code, or IPC_ERROR_TIMEOUT (not reaped).
kvStatus WaitChild(pid_t pid, Deadline deadline, int* code) {
  int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, int(MillisecondsUntil(deadline)))) < 0 && errno == EINTR) {
    }
    close(pidfd);
    if (rc == 0) return IPC_ERROR_TIMEOUT;
  }
  // Ended by now, or (a kernel without pidfd_open) bounded by the start it makes.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return KV_OK;
}

}  // namespace

StartTurn::~StartTurn() {
  if (held_ == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(gStartTurn.mutex);
    gStartTurn.taken = false;
  }
  gStartTurn.released.notify_one();
}

bool StartTurn::Take(const Endpoint&, Deadline deadline) {
  std::unique_lock<std::mutex> hold(gStartTurn.mutex);
  auto free = [] { return !gStartTurn.taken; };
  if (deadline == kNoDeadline) {
    gStartTurn.released.wait(hold, free);
  } else if (!gStartTurn.released.wait_until(hold, deadline, free)) {
    return false;
  }
  gStartTurn.taken = true;
  held_ = &gStartTurn;
  return true;
}

kvStatus StartDaemon(const Endpoint& endpoint, const std::string& daemon_path,
                     const std::vector<std::string>& options, Deadline deadline, int* code,
                     std::string* why) {
  std::vector<std::string> args = DaemonArguments(endpoint, daemon_path, options);
  const std::string& exe = args.front();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Nothing of the client's output: the daemon logs to its own file, which says
  // why it failed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    SetWhy(why, "cannot start " + exe + ": " + OsErrorText(uint32_t(rc)));
    return IPC_ERROR_NO_DAEMON;
  }
  return WaitChild(pid, deadline, code);
}

kvStatus TryConnect(const Endpoint& endpoint, ConnectionIo* io, std::string* why) {
  return ConnectUnix(endpoint.socket, &io->fd, why);
}

bool PeerIsThisUser(const ConnectionIo& io) {
  unsigned uid = 0;
  return PeerUid(io.fd, &uid) && uid == geteuid();
}

Connection::~Connection() {
  close(io_.fd);
  if (io_.passed >= 0) close(io_.passed);
}

int Connection::TakeDescriptor() {
  return std::exchange(io_.passed, -1);
}

void Connection::Shutdown() {
  dead_ = true;
  shutdown(io_.fd, SHUT_RDWR);
}

kvStatus Connection::Send(const kvID& target, const void* data, uint32_t len) {
  if (dead_) return IPC_ERROR_DISCONNECTED;
  if (len > max_frame_ - kFrameHeaderSize) return IPC_ERROR_TOO_LARGE;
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
      int timeout = int(MillisecondsUntil(deadline));
      pollfd p{io_.fd, POLLIN, 0};
      int rc = poll(&p, 1, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc == 0) return IPC_ERROR_TIMEOUT;
    }
    // recvmsg, not recv: a descriptor the daemon passes must not be dropped.
    iovec iov{buf_.data() + end_, buf_.size() - end_};
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(io_.fd, &msg, MSG_CMSG_CLOEXEC);
    for (cmsghdr* cm = CMSG_FIRSTHDR(&msg); n >= 0 && cm != nullptr; cm = CMSG_NXTHDR(&msg, cm)) {
      if (cm->cmsg_level != SOL_SOCKET || cm->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (cm->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        memcpy(&fd, CMSG_DATA(cm) + i * sizeof(int), sizeof(int));
        if (io_.passed >= 0) close(io_.passed);
        io_.passed = fd;
      }
    }
    if (n > 0) {
      end_ += size_t(n);
      return KV_OK;
    }
    if (n < 0 && errno == EINTR) continue;
    dead_ = true;
    return IPC_ERROR_DISCONNECTED;
  }
}

kvStatus SendOnInherited(intptr_t handle, uint32_t daemon_pid, const kvID& target, const void* data,
                         uint32_t len) {
  struct stat st;
  ucred peer;
  socklen_t peer_len = sizeof(peer);
  const int fd = int(handle);
  if (handle < 0 || handle != intptr_t(fd) || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_len) != 0 ||
      uint32_t(peer.pid) != daemon_pid || peer.uid != geteuid())
    return KV_ERROR_INVALID_ARG;
  // One write of header and payload: the owner may write on the connection too,
  // and a short frame goes into the socket whole.
  std::string frame(kFrameHeaderSize + len, '\0');
  EncodeFrameHeader(target, len, reinterpret_cast<uint8_t*>(frame.data()));
  if (len > 0) memcpy(frame.data() + kFrameHeaderSize, data, len);
  size_t done = 0;
  while (done < frame.size()) {
    ssize_t n = send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return IPC_ERROR_DISCONNECTED;
    done += size_t(n);
  }
  return KV_OK;
}

}  // namespace kvipc
