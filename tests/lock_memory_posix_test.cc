// The lock table's memory in a real daemon process, measured from /proc.

#include <gtest/gtest.h>

#include <fstream>

#include "ipc_fixture.h"
#include "lock_client.h"
#include "subprocess.h"
#include "wire.h"

namespace {

size_t ResidentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kb = 0;
  while (status >> key)
    if (key == "VmRSS:" && status >> kb) break;
  return kb * 1024;
}

TEST(LockMemoryTest, AClientLeavingWithFarMoreLocksThanTheMarkBoundLeavesOnlyTheBoundsCost) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock";
  kvtest::Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  std::unique_ptr<kvipc::LockSession> holder, observer;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &observer));
  }));
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, observer->List(&locks));
  const size_t before = ResidentBytes(daemon.pid());
  // 65,536 names of 255 bytes, the most one connection may hold: some 60 MiB.
  ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &holder));
  constexpr int kLocks = 65536;
  for (int i = 0; i < kLocks; ++i) {
    std::string name = std::to_string(i);
    name.resize(255, 'x');
    ASSERT_EQ(KV_OK, holder->Acquire(name, false)) << i;
  }
  const size_t full = ResidentBytes(daemon.pid());
  ASSERT_GT(full, before + (32u << 20)) << "the table took what it should";
  holder.reset();  // leaves every one abandoned: 4,096 marks are kept, the rest filtered
  // The bound's cost: 4,096 entries of some 1 KiB, the 128 KiB filter, and slack
  // for the allocator.
  const size_t bound_cost = 4096 * 1024 + (128u << 10) + (8u << 20);
  size_t now = 0;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    observer->List(&locks);  // a turn of the daemon's
    now = ResidentBytes(daemon.pid());
    return now < before + bound_cost;
  })) << "resident "
      << (now >> 20) << " MiB after, " << (full >> 20) << " MiB full, " << (before >> 20)
      << " MiB before";
}

}  // namespace
