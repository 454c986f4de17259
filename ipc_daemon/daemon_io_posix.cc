// The daemon's I/O on POSIX: the lock file, a Unix socket, and one epoll loop on
// the dispatch thread. Sockets are non-blocking; what a client does not take at
// once waits in its own buffer.

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "daemon_impl.h"
#include "lock_module.h"
#include "process_ids.h"
#include "unix_socket.h"
#include "why.h"

namespace kvipc {
namespace {

// epoll user data for the two descriptors that are not clients.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = ~uint64_t(0);

// Reads a client's input in chunks of at most this much per wake-up, so one busy
// client cannot starve the rest.
constexpr size_t kReadBudget = 256 * 1024;

void RaiseDescriptorLimit(uint32_t max_clients) {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  rlim_t want = rlim_t(max_clients) + 64;
  if (rl.rlim_cur >= want) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want ? want : rl.rlim_max;
  setrlimit(RLIMIT_NOFILE, &rl);
}

}  // namespace

uint64_t Daemon::Impl::NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

StartResult Daemon::Impl::OpenEndpoint(std::string* why) {
  // The lock file decides a start race: whoever holds it serves; everyone else
  // leaves the socket alone.
  io.lock_fd = open(endpoint.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (io.lock_fd < 0) {
    SetWhy(why, endpoint.lock_file + ": " + strerror(errno));
    return StartResult::kFailed;
  }
  // A client checking whether a daemon holds the lock holds it shared for a moment:
  // try a few times before taking it for another daemon's.
  int lock_err = EWOULDBLOCK;
  for (int attempt = 0; attempt < 20 && lock_err == EWOULDBLOCK; ++attempt) {
    lock_err = flock(io.lock_fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    if (lock_err == EWOULDBLOCK) usleep(5000);
  }
  if (lock_err != 0) {
    close(io.lock_fd);
    io.lock_fd = -1;
    if (lock_err == EWOULDBLOCK) {
      SetWhy(why, "another daemon already serves " + endpoint.socket);
      return StartResult::kAlreadyRunning;
    }
    SetWhy(why, endpoint.lock_file + ": " + strerror(lock_err));
    return StartResult::kFailed;
  }
  // Holding the lock, any socket file is a dead daemon's. Probe it all the same:
  // something answering there is not ours to replace.
  int probe = -1;
  kvStatus probed = ConnectUnix(endpoint.socket, &probe, nullptr);
  if (probed == KV_OK) {
    close(probe);
    SetWhy(why, "something else answers at " + endpoint.socket);
    return StartResult::kAlreadyRunning;
  }
  if (probed == IPC_ERROR_NO_DAEMON && access(endpoint.socket.c_str(), F_OK) == 0) {
    Log("replacing the stale socket %s", endpoint.socket.c_str());
    unlink(endpoint.socket.c_str());
  }
  if (KV_FAILED(ListenUnix(endpoint.socket, &io.listen_fd, why))) return StartResult::kFailed;
  io.own_socket = true;
  RaiseDescriptorLimit(opt.max_clients);

  io.poll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (io.poll_fd < 0 || io.wake_fd < 0) {
    SetWhy(why, std::string("epoll: ") + strerror(errno));
    return StartResult::kFailed;
  }
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  epoll_ctl(io.poll_fd, EPOLL_CTL_ADD, io.listen_fd, &ev);
  ev.data.u64 = kWakeTag;
  epoll_ctl(io.poll_fd, EPOLL_CTL_ADD, io.wake_fd, &ev);
  return StartResult::kStarted;
}

void Daemon::Impl::OpenWake() {
  io.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void Daemon::Impl::CloseWake() {
  if (io.wake_fd >= 0) close(io.wake_fd);
  io.wake_fd = -1;
}

void Daemon::Impl::Wake() {
  if (io.wake_fd < 0) return;
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(io.wake_fd, &one, sizeof(one));
}

void Daemon::Impl::CloseEndpoint() {
  if (io.own_socket) unlink(endpoint.socket.c_str());
  io.own_socket = false;
  for (int* fd : {&io.listen_fd, &io.poll_fd, &io.lock_fd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

// Takes every connection waiting on the listening socket.
static void AcceptAll(Daemon::Impl& d) {
  while (true) {
    int fd = accept4(d.io.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      if (errno == EMFILE || errno == ENFILE) d.Log("accept: %s", strerror(errno));
      return;
    }
    unsigned uid = 0;
    if (!PeerUid(fd, &uid) || uid != geteuid()) {
      d.Log("refused a connection from uid %u: this daemon serves uid %u only", uid,
            unsigned(geteuid()));
      close(fd);
      continue;
    }
    Client* c = d.NewClient(d.ReserveClientId());
    c->io.fd = fd;
    if (!d.Admit(c)) {
      d.ReapClosed();
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c->id;
    epoll_ctl(d.io.poll_fd, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Daemon::Impl::Loop() {
  epoll_event events[256];
  while (!stop) {
    int64_t idle_left = IdleTimeLeftMs();
    if (idle_left == 0) break;
    EndTurn();
    int n = epoll_wait(io.poll_fd, events, 256, int(LockModule_WaitMs(idle_left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      Log("epoll_wait: %s", strerror(errno));
      break;
    }
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        uint64_t v;
        [[maybe_unused]] ssize_t r = read(io.wake_fd, &v, sizeof(v));
        continue;
      }
      if (tag == kListenTag) {
        AcceptAll(*this);
        continue;
      }
      auto it = clients.find(uint32_t(tag));
      if (it == clients.end()) continue;
      Client* c = it->second.get();
      if (events[i].events & EPOLLOUT) Flush(c);
      if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadFrom(c);
      ReapClosed();
    }
    ReapClosed();
  }
}

void Daemon::Impl::ReadFrom(Client* c) {
  // One read buffer for every client: an idle client holds no input memory.
  uint8_t* buf = io.read_buf.data();
  const size_t room = io.read_buf.size();
  size_t budget = kReadBudget;
  while (!c->closing && budget > 0) {
    ssize_t n = recv(c->io.fd, buf, room, 0);
    if (n > 0) {
      budget -= std::min(budget, size_t(n));
      OnBytes(c, buf, size_t(n));
      // A short read drained the socket: the poll will say when more arrives, so
      // skip the read that would only answer EAGAIN.
      if (size_t(n) < room) return;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    PeerClosed(c);
    return;
  }
}

bool Daemon::Impl::Write(Client* c, const uint8_t* header, const void* data, uint32_t len) {
  size_t total = kFrameHeaderSize + len;
  size_t sent = 0;
  if (c->out.size() == c->out_off) {  // nothing queued before: try the socket now
    iovec iov[2] = {{const_cast<uint8_t*>(header), kFrameHeaderSize},
                    {const_cast<void*>(data), len}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = len > 0 ? 2 : 1;
    ssize_t n;
    do {
      n = sendmsg(c->io.fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    sent = n > 0 ? size_t(n) : 0;
    if (sent == total) return true;
  }
  // Keep the rest for when the socket takes more.
  if (sent < kFrameHeaderSize) {
    c->out.append(reinterpret_cast<const char*>(header) + sent, kFrameHeaderSize - sent);
    c->out.append(static_cast<const char*>(data), len);
  } else {
    c->out.append(static_cast<const char*>(data) + (sent - kFrameHeaderSize), total - sent);
  }
  if (!c->io.write_armed) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLOUT;
    ev.data.u64 = c->id;
    epoll_ctl(io.poll_fd, EPOLL_CTL_MOD, c->io.fd, &ev);
    c->io.write_armed = true;
  }
  return true;
}

void Daemon::Impl::Flush(Client* c) {
  while (c->out_off < c->out.size()) {
    ssize_t n =
        send(c->io.fd, c->out.data() + c->out_off, c->out.size() - c->out_off, MSG_NOSIGNAL);
    if (n > 0) {
      c->out_off += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (c->out_off > (1u << 20)) {  // drop what was sent, not to grow without end
        c->out.erase(0, c->out_off);
        c->out_off = 0;
      }
      return;
    }
    ScheduleClose(c, "");
    return;
  }
  c->out.clear();
  c->out_off = 0;
  if (c->io.write_armed && !c->closing) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c->id;
    epoll_ctl(io.poll_fd, EPOLL_CTL_MOD, c->io.fd, &ev);
    c->io.write_armed = false;
  }
}

void Daemon::Impl::CloseSocket(Client* c) {
  epoll_ctl(io.poll_fd, EPOLL_CTL_DEL, c->io.fd, nullptr);
  close(c->io.fd);
  c->io.fd = -1;
}

}  // namespace kvipc
