#ifndef TESTS_SUPPORT_IPC_FIXTURE_H_
#define TESTS_SUPPORT_IPC_FIXTURE_H_

// A real daemon for a test: in this process on a thread of its own, listening on a
// real socket in a private directory that KVIPC_SOCKET points at.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <thread>

#include "connection.h"
#include "daemon.h"
#include "endpoint.h"
#include "lock_client.h"
#include "test_support.h"

namespace kvtest {

// The deadline of a waiting acquire in a test: a lock that never comes shows as
// IPC_ERROR_TIMEOUT in the failed expectation, not as a test that hangs.
inline kvipc::Deadline Within() {
  return kvipc::DeadlineIn(kWaitBound);
}

// Waits until `count` stand in line for `name`, as the lock service lists it: the
// one event that says a blocked acquire has reached the queue.
inline bool WaitForWaiters(kvipc::LockSession& observer, const std::string& name, size_t count) {
  return WaitUntil([&] {
    size_t n = 0;
    return KV_SUCCEEDED(observer.CountWaiters(name, &n)) && n == count;
  });
}

class InProcessDaemon {
 public:
  explicit InProcessDaemon(kvipc::DaemonOptions options = {}) {
    socket_ = dir_.path() + "/ipc.sock";
    SetEnv(kvipc::kSocketEnv, socket_);
    options.socket_path = socket_;
    if (options.module_dir.empty()) options.module_dir = BinDir() + "/modules";
    daemon_ = std::make_unique<kvipc::Daemon>(options);
    // Start and Run on the same thread: that thread is the dispatch thread.
    thread_ = std::thread([this] {
      result_ = daemon_->Start(&why_);
      started_.set();
      if (result_ == kvipc::StartResult::kStarted) daemon_->Run();
    });
    started_.wait();
  }
  ~InProcessDaemon() { Stop(); }

  void Stop() {
    if (!thread_.joinable()) return;
    daemon_->RequestStop();
    thread_.join();
  }

  bool ok() const { return result_ == kvipc::StartResult::kStarted; }
  const std::string& why() const { return why_; }
  const std::string& socket() const { return socket_; }
  const std::string& dir() const { return dir_.path(); }

  kvipc::ConnectOptions options() const { return kvipc::RunningDaemonAt(socket_); }
  std::unique_ptr<kvipc::Connection> Connect() const {
    std::unique_ptr<kvipc::Connection> c;
    std::string why;
    kvStatus s = kvipc::Connection::Open(options(), &c, &why);
    EXPECT_EQ(KV_OK, s) << why;
    return c;
  }
  std::unique_ptr<kvipc::LockSession> Session() const {
    std::unique_ptr<kvipc::LockSession> c;
    std::string why;
    kvStatus s = kvipc::LockSession::Open(options(), &c, &why);
    EXPECT_EQ(KV_OK, s) << why;
    return c;
  }

 private:
  TempDir dir_;
  std::string socket_;
  std::unique_ptr<kvipc::Daemon> daemon_;
  kvipc::StartResult result_ = kvipc::StartResult::kFailed;
  std::string why_;
  Latch started_;
  std::thread thread_;
};

// A session of d that takes its locks in the shared lock table.
inline std::unique_ptr<kvipc::LockSession> FastSession(const InProcessDaemon& d) {
  auto s = d.Session();
  EXPECT_EQ(s->UseFastPath(), KV_OK);
  return s;
}

}  // namespace kvtest

#endif  // TESTS_SUPPORT_IPC_FIXTURE_H_
