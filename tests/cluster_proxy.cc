/*
 * Forwards bytes between test clients and one loopback port from a single background thread, whose
 * poll loop owns the connection pairs, so they need no lock while it runs. The constructor has the
 * listener and the wake pipe ready before it starts that thread. The destructor stops the thread
 * through the pipe and closes the sockets only after the join. Other threads steer the loop
 * through atomics, and the mutex guards just the log of request lines.
 */
#include "cluster_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace kvtest {
namespace {

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  return fd;
}

bool WriteAll(int fd, const char* p, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, size_t(n));
    if (w <= 0) return false;
    p += w;
    n -= w;
  }
  return true;
}

}  // namespace

TcpProxy::TcpProxy(const std::string& upstream) {
  size_t colon = upstream.rfind(':');
  upstream_port_ = colon == std::string::npos ? 0 : atoi(upstream.c_str() + colon + 1);
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // The port in a is still 0, so bind takes a free one and getsockname writes its number back into
  // a.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(wake_) != 0) {
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TcpProxy::~TcpProxy() {
  if (thread_.joinable()) {
    (void)!write(wake_[1], "x", 1);
    thread_.join();
  }
  for (const Pair& p : pairs_) {
    close(p.client);
    close(p.upstream);
  }
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

void TcpProxy::HoldRequests(bool on) {
  // Stored before the wake byte is written, so the woken loop reads the new value.
  hold_ = on;
  (void)!write(wake_[1], "h", 1);  // the poll set changes
}

int TcpProxy::Requests(const std::string& path) const {
  std::lock_guard<std::mutex> g(mu_);
  int n = 0;
  const std::string line = "POST " + path + " ";
  // The space that ends line keeps "/v3/watch" from counting requests for a longer path.
  for (size_t at = sent_.find(line); at != std::string::npos; at = sent_.find(line, at + 1)) ++n;
  return n;
}

void TcpProxy::Run() {
  char buf[65536];
  while (true) {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    // One copy serves the whole pass, so the poll set and the reads below agree even if hold_
    // flips meanwhile.
    const bool hold = hold_;
    for (const Pair& p : pairs_) {
      fds.push_back({p.client, short(hold ? 0 : POLLIN), 0});
      fds.push_back({p.upstream, POLLIN, 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) continue;
    if (fds[0].revents) {
      char c = 0;
      if (read(wake_[0], &c, 1) != 1 || c != 'h') return;
      continue;
    }
    if (fds[1].revents & POLLIN) {
      int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      int u = c >= 0 ? ConnectTo(upstream_port_) : -1;
      if (u >= 0) {
        pairs_.push_back({c, u, false});
      } else if (c >= 0) {
        close(c);
      }
      continue;  // the vector changed under the poll set
    }
    std::vector<Pair> kept;
    for (size_t i = 0; i < pairs_.size(); ++i) {
      Pair p = pairs_[i];
      bool open = true;
      // Slots 0 and 1 are the pipe and the listener, so pair 1 has its client at 4 and its
      // upstream at 5.
      const pollfd& from_client = fds[2 + 2 * i];
      const pollfd& from_upstream = fds[3 + 2 * i];
      if (!hold && from_client.revents) {
        ssize_t n = read(p.client, buf, sizeof(buf));
        open = n > 0 && WriteAll(p.upstream, buf, n);
        if (n > 0) {
          std::lock_guard<std::mutex> g(mu_);
          for (std::string_view data(buf, size_t(n)); !data.empty();) {
            size_t end = data.find('\n');
            if (data.substr(0, 5) == "POST ") sent_.append(data.substr(0, end)) += '\n';
            data.remove_prefix(end == std::string_view::npos ? data.size() : end + 1);
          }
        }
      }
      if (open && from_upstream.revents) {
        ssize_t n = read(p.upstream, buf, sizeof(buf));
        // A muted pair stays muted after swallow_ is cleared, since its client would otherwise get
        // a stream with a hole in it. End of file still takes the other branch and closes the
        // pair.
        if (n > 0 && (p.muted || swallow_)) {
          p.muted = true;
          ++swallowed_;
        } else {
          open = n > 0 && WriteAll(p.client, buf, n);
        }
      }
      if (open) {
        kept.push_back(p);
      } else {
        close(p.client);
        close(p.upstream);
      }
    }
    pairs_ = std::move(kept);
  }
}

}  // namespace kvtest
