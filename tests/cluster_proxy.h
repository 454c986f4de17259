#ifndef TESTS_CLUSTER_PROXY_H_
#define TESTS_CLUSTER_PROXY_H_

// A TCP proxy between a test's clients and one etcd member, to lose answers as a
// network does: with SwallowAnswers(true) every request still reaches the member
// (and is applied), but what the member sends back on the connections open then is
// dropped, those connections stay muted for good, and the client hears nothing
// until it gives the attempt up. New connections after SwallowAnswers(false) work.
// With HoldRequests(true) nothing more a client sends is read (its requests wait
// in the socket) while answers and watch streams still come through.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

class TcpProxy {
 public:
  // Listens on a free port of 127.0.0.1 and forwards to `upstream`
  // ("http://127.0.0.1:PORT"). Check ok() after.
  explicit TcpProxy(const std::string& upstream);
  // Closes every connection and joins the thread.
  ~TcpProxy();
  TcpProxy(const TcpProxy&) = delete;
  TcpProxy& operator=(const TcpProxy&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void SwallowAnswers(bool on) { swallow_ = on; }
  void HoldRequests(bool on);
  // How many requests for `path` ("/v3/watch") went through so far. Any thread.
  int Requests(const std::string& path) const;
  // How many reads of answers were dropped so far. Any thread.
  int swallowed() const { return swallowed_; }

 private:
  struct Pair {
    int client, upstream;
    bool muted;
  };
  void Run();

  int upstream_port_ = 0;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> swallow_{false};
  std::atomic<int> swallowed_{0};
  std::atomic<bool> hold_{false};
  mutable std::mutex mu_;
  std::string sent_;         // the request lines forwarded, one per line
  std::vector<Pair> pairs_;  // the thread's own
  std::thread thread_;
};

}  // namespace kvtest

#endif  // TESTS_CLUSTER_PROXY_H_
