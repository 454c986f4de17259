/*
 * Starts the daemon, connects to its Unix socket and moves bytes over it. Send writes a whole
 * frame or fails, while Fill adds whatever has arrived to buf_ for the frame decoder. Both heed
 * dead_ in their own way: Shutdown and a failed read set it, and Send then refuses at once.
 */
#include <errno.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "connection.h"
#include "connection_transport.h"
#include "endpoint.h"
#include "os_error.h"
#include "unix_socket.h"
#include "why.h"

extern char** environ;

namespace kvipc {
kvStatus StartDaemon(const Endpoint& endpoint, const std::string& daemon_path,
                     const std::vector<std::string>& options, std::string* why) {
  std::string exe = daemon_path.empty() ? DaemonExecutable() : daemon_path;
  std::vector<std::string> args = {exe, "--auto"};
  args.insert(args.end(), options.begin(), options.end());
  if (!endpoint.place.empty()) args.insert(args.end(), {"--socket", endpoint.place});
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change until the spawn is done.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawn returns the error number itself, hence rc and not errno in the message.
  int rc = posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) {
    SetWhy(why, "cannot start " + exe + ": " + OsErrorText(uint32_t(rc)));
    return IPC_ERROR_NO_DAEMON;
  }
  // Reaps the first process so that no zombie stays behind. Its exit status is dropped, so KV_OK
  // does not tell that a daemon is serving.
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return KV_OK;
}

kvStatus TryConnect(const Endpoint& endpoint, ConnectionIo* io, std::string* why) {
  return ConnectUnix(endpoint.socket, &io->fd, why);
}

// A peer whose user cannot be read counts as someone else.
bool PeerIsThisUser(const ConnectionIo& io) {
  unsigned uid = 0;
  return PeerUid(io.fd, &uid) && uid == geteuid();
}

Connection::~Connection() {
  close(io_.fd);
}

// The descriptor stays open until the destructor: a thread blocked in Fill wakes to the end of the
// stream, and the number cannot be reused under it.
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
    // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
    // the process.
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
      // If n is the header size plus 10, the first pass uses up the header and steps to the
      // payload, and the second moves the payload's start by 10.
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

// Needs free room behind end_: with none, recv would return 0, which is taken as the peer's close.
kvStatus Connection::Fill(Deadline deadline) {
  while (true) {
    if (deadline != kNoDeadline) {
      // Computed anew on each turn, so interrupted polls do not stretch the wait.
      int timeout = int(MillisecondsUntil(deadline));
      pollfd p{io_.fd, POLLIN, 0};
      int rc = poll(&p, 1, timeout);
      if (rc < 0 && errno == EINTR) continue;
      // A timeout leaves dead_ unset and the buffered bytes in place, so a later read can go on
      // with a half-received frame.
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
