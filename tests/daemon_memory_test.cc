// The memory a client's input can make a real daemon hold, on every platform:
// its resident memory (the working set on Windows) per idle or stalled client,
// under subscribers that never read, and under clients that never read until
// they are cut at the pending bound, which gives it back.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "connection.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_protocol.h"
#include "probe_client.h"
#include "raw_client.h"
#include "subprocess.h"
#include "test_support.h"
#include "wire.h"

namespace {

// A real daemon in a process of its own, so that its resident memory is its own.
struct DaemonProcess {
  explicit DaemonProcess(const std::vector<std::string>& options = {})
      : process(Argv(socket, options)) {}
  static std::vector<std::string> Argv(const std::string& socket,
                                       const std::vector<std::string>& options) {
    std::vector<std::string> argv = {kvtest::Exe("ipc-daemon"), "--socket",      socket,
                                     "--no-module-dir",         "--max-clients", "4096"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
  }
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  kvtest::Subprocess process;
  bool Serving() {
    return kvtest::WaitUntil(
        [&] { return process.Stderr().find("serving at") != std::string::npos; });
  }
  kvipc::ConnectOptions options() const { return kvipc::RunningDaemonAt(socket); }
  // Resident memory in bytes: now, and the most it has been (0: unknown).
  size_t Rss() const { return Memory().resident; }
  size_t PeakRss() const { return Memory().peak; }
  kvtest::ProcessMemory Memory() const {
    kvtest::ProcessMemory m;
    EXPECT_TRUE(kvtest::MemoryOf(process.pid(), &m)) << "cannot read the daemon's memory";
    return m;
  }
  // Two round trips: everything sent to the daemon before them has been read.
  void Settle(kvipc::Connection& c) {
    for (int i = 0; i < 2; ++i) {
      kvipc::FrameView f;
      std::string req = kvipc::EncodeControl(kvipc::kOpStatus);
      ASSERT_EQ(KV_OK, c.Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size())));
      ASSERT_EQ(KV_OK, c.Receive(kvtest::Within(), &f));
    }
  }
};

// A real daemon's resident memory per client of `count` that each send `bytes`
// and then nothing.
void MemoryPerClient(int count, const std::string& bytes, size_t* per_client) {
  DaemonProcess d;
  ASSERT_TRUE(d.Serving()) << d.process.Stderr();
  std::unique_ptr<kvipc::Connection> probe;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(d.options(), &probe));
  d.Settle(*probe);
  const size_t before = d.Rss();
  std::vector<std::unique_ptr<kvtest::RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<kvtest::RawClient>(d.socket));
    ASSERT_TRUE(clients.back()->Send(bytes));
  }
  d.Settle(*probe);
  const size_t after = d.Rss();
  *per_client = after > before ? (after - before) / size_t(count) : 0;
}

TEST(DaemonMemoryTest, HeaderClaimingALargeFrameCostsOnlyTheBytesSent) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  // Each client says hello and then only the header of a 16 MiB frame, and stalls.
  constexpr int kClients = 32;
  std::string header(kvipc::kFrameHeaderSize, '\0');
  kvipc::EncodeFrameHeader(kvtest::kProbeTarget, (16u << 20) - kvipc::kFrameHeaderSize,
                           reinterpret_cast<uint8_t*>(header.data()));
  size_t per_client = 0;
  ASSERT_NO_FATAL_FAILURE(MemoryPerClient(kClients, kvtest::HelloBytes() + header, &per_client));
  EXPECT_LT(per_client, 64u * 1024) << "bytes of resident memory per stalled client";
}

TEST(DaemonMemoryTest, IdleClientCostsAtMost16KiB) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  constexpr int kClients = 2000;
  std::string why;
  if (!kvtest::AllowOpenConnections(kClients + 100, &why)) GTEST_SKIP() << why;
  size_t per_client = 0;
  ASSERT_NO_FATAL_FAILURE(MemoryPerClient(kClients, kvtest::HelloBytes(), &per_client));
  EXPECT_LE(per_client, 16u * 1024) << "bytes of resident memory per idle client";
}

// How much a real daemon's resident memory grows while one client's ordinary lock
// traffic (sent without waiting, then a ping to know it was read) goes to
// `subscribers` subscribers that never read a byte; *sent is what that client sent.
void GrowthWithStalledSubscribers(int subscribers, size_t* grown, size_t* sent) {
  // Enough that a copy per subscriber would pass the bound below many times over,
  // few enough for the sends under wine (some 2 ms each there).
  constexpr int kPairs = 10000;
  DaemonProcess d;
  ASSERT_TRUE(d.Serving()) << d.process.Stderr();
  std::unique_ptr<kvipc::Connection> attacker;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(d.options(), &attacker));
  std::vector<std::unique_ptr<kvtest::RawClient>> stalled;
  std::string subscribe(kvipc::kFrameHeaderSize, '\0');
  std::string body = kvipc::EncodeLockRequest(kvipc::kLockSubscribe, 0, "");
  kvipc::EncodeFrameHeader(kvipc::kLockServiceTarget, uint32_t(body.size()),
                           reinterpret_cast<uint8_t*>(subscribe.data()));
  for (int i = 0; i < subscribers; ++i) {
    stalled.push_back(std::make_unique<kvtest::RawClient>(d.socket));
    ASSERT_TRUE(stalled.back()->Send(kvtest::HelloBytes() + subscribe + body));
  }
  d.Settle(*attacker);
  const size_t before = d.Rss();
  const std::string name(100, 'n');
  const std::string acquire = kvipc::EncodeLockRequest(kvipc::kLockAcquire, 0, name);
  const std::string release = kvipc::EncodeLockRequest(kvipc::kLockRelease, 0, name);
  *sent = 0;
  for (int i = 0; i < kPairs; ++i) {
    for (const std::string* r : {&acquire, &release}) {
      ASSERT_EQ(KV_OK, attacker->Send(kvipc::kLockServiceTarget, r->data(), uint32_t(r->size())));
      *sent += kvipc::kFrameHeaderSize + r->size();
    }
  }
  const std::string ping = kvipc::EncodeLockRequest(kvipc::kLockPing, 0, "");
  ASSERT_EQ(KV_OK, attacker->Send(kvipc::kLockServiceTarget, ping.data(), uint32_t(ping.size())));
  for (int answers = 0;; ++answers) {
    kvipc::FrameView f;
    ASSERT_EQ(KV_OK, attacker->Receive(kvtest::Within(), &f)) << "after " << answers;
    if (f.payload_len > 0 && f.payload[0] == kvipc::kLockPing) break;
  }
  d.Settle(*attacker);  // the last turn's events have joined the subscribers' queues
  const size_t after = d.Rss();
  *grown = after > before ? after - before : 0;
  EXPECT_EQ(std::string::npos, d.process.Stderr().find("disconnecting")) << "nobody was cut";
}

TEST(DaemonMemoryTest, SubscribersThatDoNotReadShareOneCopyOfTheEvents) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  size_t grown1 = 0, grown16 = 0, sent = 0;
  ASSERT_NO_FATAL_FAILURE(GrowthWithStalledSubscribers(1, &grown1, &sent));
  ASSERT_NO_FATAL_FAILURE(GrowthWithStalledSubscribers(16, &grown16, &sent));
  // The events of a pair are about as long as its requests; what the daemon holds
  // is a small multiple of what was sent (its answers to the sender included)...
  EXPECT_LT(grown1, 4 * sent) << "one subscriber: grew " << grown1 << " for " << sent << " sent";
  // ...and fifteen more subscribers behind with the same batches add only a
  // constant each, not another copy each.
  EXPECT_LT(grown16, grown1 + 15 * 128 * 1024 + (2u << 20))
      << "16 subscribers: grew " << grown16 << ", one: " << grown1 << ", sent " << sent;
}

// The factor README.md promises between a pending bound and what the daemon's
// resident memory may grow by under it.
constexpr double kFactor = 1.5;
constexpr size_t kBound = 16u << 20;

// Says hello and asks for pings (28 bytes of answer each) without ever reading,
// until the daemon closes the connection. False when it never does.
bool AskWithoutReading(const std::string& socket) {
  kvtest::RawClient raw(socket);
  const std::string ping = kvipc::EncodeLockRequest(kvipc::kLockPing, 0, "");
  std::string pings;
  while (pings.size() < 64 * 1024) {
    uint8_t header[kvipc::kFrameHeaderSize];
    kvipc::EncodeFrameHeader(kvipc::kLockServiceTarget, uint32_t(ping.size()), header);
    pings.append(reinterpret_cast<char*>(header), sizeof(header)).append(ping);
  }
  if (!raw.connected() || !raw.Send(kvtest::HelloBytes())) return false;
  // Far more answers than any bound here lets wait.
  for (size_t sent = 0; sent < 40 * kBound; sent += pings.size())
    if (!raw.Send(pings)) return true;
  return false;
}

TEST(DaemonMemoryTest, ClientsThatNeverReadCostTheirBoundAndGiveItBack) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  const std::string bound = std::to_string(kBound);
  const struct {
    const char* what;
    std::vector<std::string> options;
    int clients;
  } cases[] = {
      {"one client past its own bound", {"--max-pending", bound}, 1},
      {"four clients past the whole daemon's bound, each below its own",
       {"--max-pending-total", bound},
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DaemonProcess d(c.options);
    ASSERT_TRUE(d.Serving()) << d.process.Stderr();
    std::unique_ptr<kvipc::Connection> probe;
    ASSERT_EQ(KV_OK, kvipc::Connection::Open(d.options(), &probe));
    d.Settle(*probe);
    const size_t before = d.Rss();

    std::vector<std::thread> clients;
    std::vector<char> cut(size_t(c.clients), false);
    for (int i = 0; i < c.clients; ++i)
      clients.emplace_back([&, i] { cut[size_t(i)] = AskWithoutReading(d.socket); });
    for (std::thread& t : clients) t.join();
    for (int i = 0; i < c.clients; ++i) EXPECT_TRUE(cut[size_t(i)]) << "client " << i;

    const size_t peak = d.PeakRss();
    EXPECT_LE(double(peak - before), kFactor * double(kBound))
        << "grew by " << ((peak - before) >> 20) << " MiB under a bound of " << (kBound >> 20)
        << " MiB";
    size_t now = 0;
    EXPECT_TRUE(kvtest::WaitUntil([&] {
      d.Settle(*probe);  // turns of the daemon's, the cut among them
      now = d.Rss();
      return now < before + kvtest::AllocatorSlack();
    })) << "resident "
        << (now >> 20) << " MiB after the cut, " << (before >> 20) << " MiB before";
    EXPECT_NE(std::string::npos, d.process.Stderr().find("unsent")) << d.process.Stderr();
  }
}

}  // namespace
