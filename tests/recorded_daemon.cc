#include "recorded_daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "daemon_io.h"
#include "wire.h"

namespace kvtest {

struct RecordedDaemon::State {
  std::string answer;
  std::unique_ptr<kvipc::DaemonIo> io;
  std::atomic<bool> stop{false};
  mutable std::mutex mu;
  std::vector<uint32_t> hellos;
  std::thread thread;

  void Serve() {
    size_t live = 0;
    std::string why;
    while (!stop)
      io->Wait(
          kvipc::kNoDeadline, 64 * 1024, [&](const kvipc::IoEvent& e) { Answer(e, &live); }, &why);
  }

  void Answer(const kvipc::IoEvent& e, size_t* live) {
    if (e.kind != kvipc::IoEvent::kReadable) return;
    kvipc::FrameView f;
    size_t size = 0;
    kvipc::Hello hello;
    if (kvipc::DecodeFrame(e.data, e.len, kvipc::kDefaultMaxFrame, &f, &size) ==
            kvipc::DecodeResult::kFrame &&
        kvipc::DecodeHello(f.payload, f.payload_len, &hello)) {
      std::lock_guard<std::mutex> g(mu);
      hellos.push_back(hello.version);
    }
    kvipc::OutFramePtr out = std::make_shared<kvipc::OutFrame>(
        live, kvipc::kDaemonTarget, answer.data() + kvipc::kFrameHeaderSize,
        uint32_t(answer.size() - kvipc::kFrameHeaderSize));
    io->Send(e.conn, &out, 1);
    io->Close(e.conn, true);
  }
};

RecordedDaemon::RecordedDaemon(const std::string& socket, const std::string& answer)
    : state_(std::make_unique<State>()) {
  EXPECT_GE(answer.size(), kvipc::kFrameHeaderSize);
  state_->answer = answer;
  state_->io = kvipc::NewPlatformIo(kvipc::ResolveEndpoint(socket), 16);
  std::string why;
  bool listening =
      state_->io->TryLock(&why) == kvipc::LockAttempt::kTaken &&
      state_->io->Listen([](const std::string&) {}, &why) == kvipc::StartResult::kStarted;
  EXPECT_TRUE(listening) << why;
  if (listening) state_->thread = std::thread([this] { state_->Serve(); });
}

RecordedDaemon::~RecordedDaemon() {
  state_->stop = true;
  state_->io->Wake();
  if (state_->thread.joinable()) state_->thread.join();
  state_->io->CloseEndpoint();
}

std::vector<uint32_t> RecordedDaemon::hellos() const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->hellos;
}

}  // namespace kvtest
