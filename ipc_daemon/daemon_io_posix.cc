// The daemon's I/O on POSIX: the lock file (flock), a Unix socket, and one epoll
// set. Sockets are non-blocking; what a peer does not take at once waits in its
// queue of shared frames until the socket says it takes more.

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <vector>

#include "daemon_io.h"
#include "os_error.h"
#include "unix_socket.h"
#include "why.h"

namespace kvipc {
namespace {

// epoll user data for the two descriptors that are not connections.
constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = ~uint64_t(0);
// Descriptors the daemon needs beyond one per client: its own files, modules'.
constexpr rlim_t kSpareDescriptors = 64;

class PosixIo final : public DaemonIo {
 public:
  PosixIo(const Endpoint& endpoint, uint32_t max_clients)
      : ep_(endpoint), max_clients_(max_clients) {
    // Made now and kept for the object's life, so that Wake from a signal handler
    // never meets it half closed.
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~PosixIo() override {
    CloseEndpoint();
    if (wake_fd_ >= 0) close(wake_fd_);
  }

  LockAttempt TryLock(std::string* why) override;
  StartResult Listen(const std::function<void(const std::string&)>& note,
                     std::string* why) override;
  void CloseEndpoint() override;
  bool Wait(uint64_t deadline_ms, size_t read_budget, const Sink& sink, std::string* why) override;
  bool Send(uint32_t conn, const OutFramePtr* frames, size_t count) override;
  size_t Unsent(uint32_t conn) const override {
    auto it = conns_.find(conn);
    return it == conns_.end() ? 0 : it->second.unsent;
  }
  void Close(uint32_t conn, bool drain) override;
  void SetAccepting(bool on) override;
  void Wake() override {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof(one));
  }

 private:
  struct Conn {
    int fd = -1;
    bool write_armed = false;                        // waiting for the socket to take more
    std::deque<std::pair<OutFramePtr, size_t>> out;  // frames and how far each went
    size_t unsent = 0;
  };

  void Watch(int fd, uint64_t tag, uint32_t events, int op) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(poll_fd_, op, fd, &ev);
  }
  void AcceptAll(const Sink& sink);
  // Reads what is there, up to the budget. False when the peer has gone.
  bool ReadFrom(uint32_t id, size_t budget, const Sink& sink);
  // Writes what the socket takes of the queue. False on a dead socket.
  bool Flush(uint32_t id, Conn& c);
  void RaiseDescriptorLimit(const std::function<void(const std::string&)>& note);

  Endpoint ep_;
  uint32_t max_clients_;
  int lock_fd_ = -1, listen_fd_ = -1, poll_fd_ = -1, wake_fd_ = -1;
  bool own_socket_ = false;  // the socket file is ours to remove
  bool accepting_ = true;
  uint32_t next_id_ = 1;  // connection ids, never reused
  std::unordered_map<uint32_t, Conn> conns_;
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(64 * 1024);  // shared by all reads
};

LockAttempt PosixIo::TryLock(std::string* why) {
  if (lock_fd_ < 0) lock_fd_ = open(ep_.lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) {
    SetWhy(why, ep_.lock_file + ": " + LastOsErrorText());
    return LockAttempt::kFailed;
  }
  if (flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) return LockAttempt::kTaken;
  if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
  SetWhy(why, ep_.lock_file + ": " + LastOsErrorText());
  return LockAttempt::kFailed;
}

void PosixIo::RaiseDescriptorLimit(const std::function<void(const std::string&)>& note) {
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  const rlim_t want = rlim_t(max_clients_) + kSpareDescriptors;
  if (rl.rlim_cur >= want) return;
  bool enough = rl.rlim_max == RLIM_INFINITY || rl.rlim_max >= want;
  rl.rlim_cur = enough ? want : rl.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < want) {
    note("the descriptor limit (" + std::to_string(rl.rlim_cur) + ", hard " +
         std::to_string(rl.rlim_max) + ") is below the " + std::to_string(want) + " that " +
         std::to_string(max_clients_) +
         " clients need: connections past it wait until a client leaves (raise it with "
         "ulimit -Hn, or lower --max-clients)");
  }
}

StartResult PosixIo::Listen(const std::function<void(const std::string&)>& note, std::string* why) {
  // Holding the lock, any socket file is a dead daemon's. Probe it all the same:
  // something answering there is not ours to replace.
  int probe = -1;
  kvStatus probed = ConnectUnix(ep_.socket, &probe, nullptr);
  if (probed == KV_OK) {
    close(probe);
    SetWhy(why,
           "something else answers at " + ep_.socket + ", though no daemon holds " + ep_.lock_file);
    return StartResult::kFailed;
  }
  if (probed == IPC_ERROR_NO_DAEMON && access(ep_.socket.c_str(), F_OK) == 0) {
    note("replacing the stale socket " + ep_.socket);
    unlink(ep_.socket.c_str());
  }
  if (KV_FAILED(ListenUnix(ep_.socket, &listen_fd_, why))) return StartResult::kFailed;
  own_socket_ = true;
  RaiseDescriptorLimit(note);
  poll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  if (poll_fd_ < 0 || wake_fd_ < 0) {
    SetWhy(why, "epoll: " + LastOsErrorText());
    return StartResult::kFailed;
  }
  Watch(listen_fd_, kListenTag, EPOLLIN, EPOLL_CTL_ADD);
  Watch(wake_fd_, kWakeTag, EPOLLIN, EPOLL_CTL_ADD);
  return StartResult::kStarted;
}

void PosixIo::CloseEndpoint() {
  for (auto& [id, c] : conns_) close(c.fd);
  conns_.clear();
  if (own_socket_) unlink(ep_.socket.c_str());
  own_socket_ = false;
  for (int* fd : {&listen_fd_, &poll_fd_, &lock_fd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

void PosixIo::SetAccepting(bool on) {
  if (on == accepting_ || listen_fd_ < 0) return;
  accepting_ = on;
  Watch(listen_fd_, kListenTag, on ? uint32_t(EPOLLIN) : 0u, EPOLL_CTL_MOD);
}

void PosixIo::AcceptAll(const Sink& sink) {
  while (accepting_) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      IoEvent e{IoEvent::kAcceptFailed};
      e.out_of_descriptors = errno == EMFILE || errno == ENFILE;
      e.why = "accept: " + LastOsErrorText();
      sink(e);
      return;
    }
    unsigned uid = 0;
    IoEvent e{IoEvent::kAccepted};
    e.conn = next_id_++;
    e.same_user = PeerUid(fd, &uid) && uid == geteuid();
    e.peer = "uid " + std::to_string(uid);
    conns_[e.conn].fd = fd;
    Watch(fd, e.conn, EPOLLIN | EPOLLRDHUP, EPOLL_CTL_ADD);
    sink(e);
  }
}

bool PosixIo::ReadFrom(uint32_t id, size_t budget, const Sink& sink) {
  while (budget > 0) {
    auto it = conns_.find(id);
    if (it == conns_.end()) return true;  // the sink closed it
    ssize_t n = recv(it->second.fd, buf_.data(), std::min(buf_.size(), budget), 0);
    if (n > 0) {
      budget -= size_t(n);
      IoEvent e{IoEvent::kReadable};
      e.conn = id;
      e.data = buf_.data();
      e.len = size_t(n);
      sink(e);
      // A short read drained the socket: epoll says when more arrives, so skip
      // the read that would only answer EAGAIN.
      if (size_t(n) < buf_.size()) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
  return true;
}

bool PosixIo::Wait(uint64_t deadline_ms, size_t read_budget, const Sink& sink, std::string* why) {
  int timeout = -1;
  if (deadline_ms != kNoDeadline) {
    uint64_t now = NowMs();
    timeout = deadline_ms <= now ? 0 : int(std::min<uint64_t>(deadline_ms - now, INT_MAX));
  }
  epoll_event events[256];
  int n = epoll_wait(poll_fd_, events, 256, timeout);
  if (n < 0) {
    if (errno == EINTR) return true;
    SetWhy(why, "epoll_wait: " + LastOsErrorText());
    return false;
  }
  for (int i = 0; i < n; ++i) {
    uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      uint64_t v;
      [[maybe_unused]] ssize_t r = read(wake_fd_, &v, sizeof(v));
      continue;
    }
    if (tag == kListenTag) {
      AcceptAll(sink);
      continue;
    }
    uint32_t id = uint32_t(tag);
    auto it = conns_.find(id);
    if (it == conns_.end()) continue;  // closed earlier in this round
    bool alive = true;
    if (events[i].events & EPOLLOUT) {
      alive = Flush(id, it->second);
      if (alive && it->second.out.empty()) {
        IoEvent e{IoEvent::kWritable};
        e.conn = id;
        sink(e);
        if (!conns_.count(id)) continue;
      }
    }
    if (alive && (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)))
      alive = ReadFrom(id, read_budget, sink);
    if (!alive && conns_.count(id)) {
      IoEvent e{IoEvent::kClosed};
      e.conn = id;
      sink(e);
    }
  }
  return true;
}

bool PosixIo::Flush(uint32_t id, Conn& c) {
  while (!c.out.empty()) {
    iovec iov[64];
    int count = 0;
    // A descriptor goes with its frame's first byte: such a frame starts a write of
    // its own, which carries it.
    const int* descriptor = nullptr;
    for (auto it = c.out.begin(); it != c.out.end() && count < 64; ++it, ++count) {
      const std::string& b = it->first->bytes();
      if (it->first->descriptor() != nullptr && it->second == 0) {
        if (count > 0) break;
        descriptor = it->first->descriptor();
      }
      iov[count] = {const_cast<char*>(b.data()) + it->second, b.size() - it->second};
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (descriptor != nullptr) {
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      cmsghdr* cm = CMSG_FIRSTHDR(&msg);
      cm->cmsg_level = SOL_SOCKET;
      cm->cmsg_type = SCM_RIGHTS;
      cm->cmsg_len = CMSG_LEN(sizeof(int));
      memcpy(CMSG_DATA(cm), descriptor, sizeof(int));
    }
    ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return false;
    size_t left = size_t(n);
    c.unsent -= left;
    while (left > 0) {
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
  bool want_out = !c.out.empty();
  if (want_out != c.write_armed) {
    Watch(c.fd, id, EPOLLIN | EPOLLRDHUP | (want_out ? uint32_t(EPOLLOUT) : 0u), EPOLL_CTL_MOD);
    c.write_armed = want_out;
  }
  return true;
}

bool PosixIo::Send(uint32_t conn, const OutFramePtr* frames, size_t count) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return false;
  Conn& c = it->second;
  for (size_t i = 0; i < count; ++i) {
    c.unsent += frames[i]->bytes().size();
    c.out.emplace_back(frames[i], 0);
  }
  // Behind bytes the socket has not taken, the frame waits its turn.
  return c.write_armed || Flush(conn, c);
}

void PosixIo::Close(uint32_t conn, bool drain) {
  auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  // The socket's own buffer carries what it takes now; nothing waits on the rest.
  if (drain) Flush(conn, it->second);
  epoll_ctl(poll_fd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
  close(it->second.fd);
  conns_.erase(it);
}

}  // namespace

std::unique_ptr<DaemonIo> NewPlatformIo(const Endpoint& endpoint, uint32_t max_clients) {
  return std::make_unique<PosixIo>(endpoint, max_clients);
}

}  // namespace kvipc
