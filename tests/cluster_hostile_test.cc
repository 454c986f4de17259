// The cluster client against a hostile member: a fake HTTP server (this test's
// own) that answers every path with what the case says. Each answer too big, too
// deep, out of range or of the wrong type is IPC_ERROR_PROTOCOL, quickly, never a
// lock status.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "cluster_session.h"

namespace {

using kvcluster::ClusterConfig;
using kvcluster::ClusterSession;

// Answers each request on 127.0.0.1 with a body by path, then closes.
class FakeMember {
 public:
  // No port is set, so the system picks a free one and getsockname reads it back for url(). The
  // socket listens before the thread starts, so a client may connect as soon as the constructor
  // returns.
  FakeMember(std::string grant, std::string txn) : grant_(std::move(grant)), txn_(std::move(txn)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    listen(fd_, 16);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeMember() {
    stop_ = true;
    // Wakes the thread out of a blocked accept4, which then fails and ends Serve. The descriptor
    // is closed only after the join, so that its number cannot be reused while the thread still
    // works with it.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Serve() {
    while (!stop_) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string request;
      char buf[4096];
      size_t header_end;
      // A request may arrive in pieces, so it is read up to the blank line that ends its headers.
      // The path, which is all that matters here, is complete by then.
      while ((header_end = request.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = read(c, buf, sizeof(buf));
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      // Paths other than the lease grant and the transaction get the keep-alive answer, so the
      // lease itself stays healthy while one answer is hostile.
      const std::string body = request.find("/v3/lease/grant") != std::string::npos ? grant_
                               : request.find("/v3/kv/txn") != std::string::npos    ? txn_
                                                                                    : kAlive;
      // The length is true even for the hostile bodies, so what the client refuses is the content
      // and not a broken HTTP frame.
      std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
      // One write may take only part of a large body, so the loop goes on from the bytes already
      // sent.
      for (size_t at = 0; at < out.size();) {
        ssize_t n = write(c, out.data() + at, out.size() - at);
        if (n <= 0) break;
        at += size_t(n);
      }
      close(c);
    }
  }
  // The ID is the 7 that kGrant hands out, so it renews that same lease.
  static constexpr const char* kAlive = R"({"result":{"ID":"7","TTL":"10"}})";
  std::string grant_, txn_;
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A correct grant, for the cases whose fault lies in the transaction: the session has to open
// before it can meet that answer.
const std::string kGrant = R"({"header":{"revision":"1"},"ID":"7","TTL":"10"})";

// An empty txn marks a case whose grant is already bad.
struct Case {
  const char* what;
  std::string grant;  // the answer to the lease's grant
  std::string txn;    // the answer to every transaction
};

// The first four cases spoil the grant and the last three the transaction. Numbers are written as
// strings, as etcd's JSON does for 64-bit values, so a range fault such as the overlong revision
// shows only when the text is converted.
std::vector<Case> Cases() {
  return {
      {"a lease ID of 1000 digits", R"({"ID":")" + std::string(1000, '9') + R"(","TTL":"10"})", ""},
      {"an answer of 8 MiB", R"({"ID":"7","TTL":"10","pad":")" + std::string(8 << 20, 'x') + "\"}",
       ""},
      {"JSON nested 100000 deep",
       R"({"ID":"7","TTL":"10","pad":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       ""},
      {"a TTL that is no number", R"({"ID":"7","TTL":{"s":10}})", ""},
      {"a transaction's 'succeeded' as a string", kGrant,
       R"({"header":{"revision":"5"},"succeeded":"yes"})"},
      {"a transaction's responses as a string", kGrant,
       R"({"header":{"revision":"5"},"succeeded":false,"responses":"none"})"},
      {"a revision out of range", kGrant,
       R"({"header":{"revision":"99999999999999999999999"},"succeeded":false})"},
  };
}

class HostileMember : public ::testing::TestWithParam<Case> {};

TEST_P(HostileMember, IsAProtocolErrorNotALockStatus) {
  const Case& c = GetParam();
  FakeMember member(c.grant, c.txn);
  ClusterConfig config;
  config.members = {member.url()};
  config.ttl = std::chrono::seconds(10);
  std::unique_ptr<ClusterSession> s;
  std::string why;
  auto start = std::chrono::steady_clock::now();
  kvStatus got = ClusterSession::Open(config, &s, &why);
  // A bad grant must fail the open itself. With a good one the open must succeed, and the try for
  // the lock then meets the bad transaction; BUSY there would pass off a broken answer as a lock
  // held by somebody else.
  if (c.txn.empty()) {
    EXPECT_EQ(got, IPC_ERROR_PROTOCOL) << std::hex << got << " " << why;
  } else {
    ASSERT_EQ(got, KV_OK) << why;
    got = s->Acquire("x", false, kvipc::kNoDeadline, nullptr, &why);
    EXPECT_EQ(got, IPC_ERROR_PROTOCOL) << std::hex << got << " " << why;
    s->Stop();
  }
  // Refused at the first answer: no retry past a TTL.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileMember, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           // A test's name may not contain spaces, so the index is used in place
                           // of the text in `what`.
                           return "case" + std::to_string(i.index);
                         });

}  // namespace
