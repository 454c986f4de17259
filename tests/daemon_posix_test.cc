// The daemon's guards that are POSIX's own: the socket directory's owner and
// mode, peer user ids, close-on-exec descriptors, and the memory a client's input
// can make it hold (read from /proc).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <thread>

#include "drovane.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "probe_client.h"
#include "raw_client.h"
#include "subprocess.h"
#include "unix_socket.h"
#include "wire.h"

namespace {

using kvtest::InProcessDaemon;

using kvtest::Ask;
using kvtest::kProbeTarget;
using kvtest::WithProbe;

TEST(DaemonTest, InsecureSocketDirectoryIsRefused) {
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // 0: this user
  };
  std::vector<Case> cases = {{"open to group", 0750, 0}, {"open to others", 0705, 0}};
  if (geteuid() == 0) cases.push_back({"owned by someone else", 0700, 65534});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvtest::TempDir dir;
    std::string sockdir = dir.path() + "/sock";
    ASSERT_EQ(0, mkdir(sockdir.c_str(), 0700));
    ASSERT_EQ(0, chmod(sockdir.c_str(), c.mode));
    if (c.owner != 0) {
      ASSERT_EQ(0, chown(sockdir.c_str(), c.owner, c.owner));
    }
    kvipc::ConnectOptions co;
    co.socket_path = sockdir + "/ipc.sock";
    std::unique_ptr<kvipc::Connection> conn;
    std::string why;
    EXPECT_EQ(IPC_ERROR_INSECURE_PATH, kvipc::Connection::Open(co, &conn, &why));
    EXPECT_NE(std::string::npos, why.find(sockdir)) << why;

    kvipc::DaemonOptions o;
    o.socket_path = co.socket_path;
    o.load_module_dir = false;
    kvipc::Daemon daemon(o);
    EXPECT_EQ(kvipc::StartResult::kFailed, daemon.Start(&why));
    EXPECT_NE(std::string::npos, why.find(c.owner ? "owned by" : "mode")) << why;
    struct stat st;
    EXPECT_NE(0, stat(co.socket_path.c_str(), &st)) << "no socket was made";
  }
}

// Connects as another user to a socket made reachable on purpose, says hello and
// exits 0 when the daemon closes the connection without an answer.
KV_TEST_HELPER(connect_as_nobody) {
  if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
  int fd = -1;
  if (KV_FAILED(kvipc::ConnectUnix(args.at(0), &fd, nullptr))) return 11;
  std::string hello = kvipc::EncodeHello({kvipc::kProtocolVersion, 1, 1});
  uint8_t header[kvipc::kFrameHeaderSize];
  kvipc::EncodeFrameHeader(kvipc::kDaemonTarget, uint32_t(hello.size()), header);
  send(fd, header, sizeof(header), MSG_NOSIGNAL);
  send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
  char buf[64];
  ssize_t n = recv(fd, buf, sizeof(buf), 0);
  return n <= 0 ? 0 : 12;
}

TEST(DaemonTest, PeerOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  // Open the way on purpose, so that only the peer check stands between.
  ASSERT_EQ(0, chmod(d.dir().c_str(), 0711));
  ASSERT_EQ(0, chmod(d.socket().c_str(), 0666));
  kvtest::Subprocess child(kvtest::HelperArgv("connect_as_nobody", {d.socket()}));
  EXPECT_EQ(0, child.Wait());
  ASSERT_EQ(0, chmod(d.dir().c_str(), 0700));
  auto a = d.Connect();
  EXPECT_EQ("status=0", Ask(*a, kProbeTarget, "info").substr(0, 8));
}

std::set<int> InheritableDescriptors() {
  std::set<int> fds;
  for (const std::string& name : kvtest::ListDir("/proc/self/fd")) {
    int fd = std::stoi(name);
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fds.insert(fd);
  }
  return fds;
}

// Exits with the number of open descriptors beyond those named in its arguments.
KV_TEST_HELPER(count_descriptors) {
  std::set<std::string> expected(args.begin(), args.end());
  int extra = 0;
  DIR* d = opendir("/proc/self/fd");
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || std::stoi(name) == dirfd(d)) continue;
    if (!expected.count(name)) {
      char target[256] = {};
      readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target) - 1);
      fprintf(stderr, "inherited descriptor %s -> %s\n", name.c_str(), target);
      ++extra;
    }
  }
  closedir(d);
  return extra;
}

TEST(DaemonTest, NothingTheLayerOpensIsInherited) {
  std::set<int> before = InheritableDescriptors();
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto conn = d.Connect();
  auto session = d.Session();
  ASSERT_EQ(KV_OK, session->Acquire("cloexec", true, kvtest::Within()));
  EXPECT_EQ(before, InheritableDescriptors());

  std::vector<std::string> argv = kvtest::HelperArgv("count_descriptors", {"0", "1", "2"});
  for (int fd : before)
    if (fd > 2) argv.push_back(std::to_string(fd));
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  DVProcess* p = DV_CreateProcess(argv[0].c_str(), cargv.data(), nullptr, nullptr);
  ASSERT_NE(nullptr, p);
  int32_t extra = -1;
  ASSERT_EQ(KV_OK, DV_WaitProcess(p, &extra));
  EXPECT_EQ(0, extra);
}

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
  // Resident memory in bytes, from /proc: now, and the most it has been.
  size_t Rss() const { return StatusBytes("VmRSS:"); }
  size_t PeakRss() const { return StatusBytes("VmHWM:"); }
  size_t StatusBytes(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(process.pid()) + "/status");
    std::string key;
    size_t kb = 0;
    while (status >> key)
      if (key == field && status >> kb) break;
    return kb * 1024;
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

std::string HelloBytes() {
  std::string hello = kvipc::EncodeHello({kvipc::kProtocolVersion, 4242, 4243});
  uint8_t header[kvipc::kFrameHeaderSize];
  kvipc::EncodeFrameHeader(kvipc::kDaemonTarget, uint32_t(hello.size()), header);
  return std::string(reinterpret_cast<char*>(header), sizeof(header)) + hello;
}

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
  ASSERT_NO_FATAL_FAILURE(MemoryPerClient(kClients, HelloBytes() + header, &per_client));
  EXPECT_LT(per_client, 64u * 1024) << "bytes of resident memory per stalled client";
}

TEST(DaemonMemoryTest, IdleClientCostsAtMost16KiB) {
#ifdef KV_SANITIZER_BUILD
  GTEST_SKIP() << "the sanitizers' own memory hides the daemon's";
#endif
  constexpr int kClients = 2000;
  rlimit rl;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &rl));
  if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < kClients + 100)
    GTEST_SKIP() << "this process may open only " << rl.rlim_max << " descriptors";
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? kClients + 100 : rl.rlim_max;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &rl));
  size_t per_client = 0;
  ASSERT_NO_FATAL_FAILURE(MemoryPerClient(kClients, HelloBytes(), &per_client));
  EXPECT_LE(per_client, 16u * 1024) << "bytes of resident memory per idle client";
}

}  // namespace

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(DaemonTest, OutOfDescriptorsPausesAcceptingWithOneLogLine) {
  // A daemon that may open 40 descriptors, and more clients than that: the
  // listener stays readable, and a daemon that kept watching it would spin and
  // log every failed accept.
  const char kPrlimit[] = "/usr/bin/prlimit";
  if (access(kPrlimit, X_OK) != 0) GTEST_SKIP() << "needs prlimit(1) (util-linux)";
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  kvtest::Subprocess daemon({kPrlimit, "--nofile=40:40", "--", kvtest::Exe("ipc-daemon"),
                             "--socket", socket, "--no-module-dir", "--max-clients", "100"});
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return daemon.Stderr().find("serving at") != std::string::npos;
  })) << daemon.Stderr();
  EXPECT_NE(std::string::npos, daemon.Stderr().find("the descriptor limit (40, hard 40)"))
      << "the daemon says at start that the limit is too low";
  std::unique_ptr<kvipc::Connection> probe;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &probe));
  std::vector<std::unique_ptr<kvtest::RawClient>> clients;
  for (int i = 0; i < 60; ++i) {
    clients.push_back(std::make_unique<kvtest::RawClient>(socket));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->Send(HelloBytes()));
  }
  const std::string line = "cannot take new connections";
  ASSERT_TRUE(kvtest::WaitUntil([&] { return daemon.Stderr().find(line) != std::string::npos; }));
  // The daemon goes on serving who it has, and says it once while it lasts.
  for (int i = 0; i < 20; ++i) {
    kvipc::FrameView f;
    std::string req = kvipc::EncodeControl(kvipc::kOpStatus);
    ASSERT_EQ(KV_OK, probe->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size())));
    ASSERT_EQ(KV_OK, probe->Receive(kvtest::Within(), &f));
  }
  EXPECT_EQ(1u, CountOf(daemon.Stderr(), line)) << daemon.Stderr().substr(0, 2000);
  // Once clients leave, those waiting are taken, and a new one gets in.
  clients.clear();
  std::unique_ptr<kvipc::Connection> late;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &late));
  }));
}

TEST(DaemonTest, SocketHeldByAnotherProcessIsLoggedAndFails) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // Something listens there without holding the lock file, as a squatter would.
  int squat = -1;
  ASSERT_EQ(KV_OK, kvipc::ListenUnix(socket, &squat, nullptr));
  kvtest::Subprocess fg({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  EXPECT_EQ(1, fg.Wait());
  EXPECT_NE(std::string::npos, fg.Stderr().find("something else answers")) << fg.Stderr();
  kvtest::Subprocess start(
      {kvtest::Exe("ipc-daemon"), "--auto", "--socket", socket, "--no-module-dir"});
  // The starter waits for its background copy and says why it failed.
  EXPECT_EQ(1, start.Wait());
  EXPECT_NE(std::string::npos, start.Stderr().find("something else answers")) << start.Stderr();
  const std::string log = kvipc::ResolveEndpoint(socket).log_file;
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return kvtest::ReadFile(log).find("something else answers") != std::string::npos;
  })) << kvtest::ReadFile(log);
  close(squat);
}

// How much a real daemon's resident memory grows while one client's ordinary lock
// traffic (sent without waiting, then a ping to know it was read) goes to
// `subscribers` subscribers that never read a byte; *sent is what that client sent.
void GrowthWithStalledSubscribers(int subscribers, size_t* grown, size_t* sent) {
  constexpr int kPairs = 30000;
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
    ASSERT_TRUE(stalled.back()->Send(HelloBytes() + subscribe + body));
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
// What may stay resident once the clients are cut: the allocator's slack.
constexpr size_t kLeftAfter = 1u << 20;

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
  if (!raw.connected() || !raw.Send(HelloBytes())) return false;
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
      return now < before + kLeftAfter;
    })) << "resident "
        << (now >> 20) << " MiB after the cut, " << (before >> 20) << " MiB before";
    EXPECT_NE(std::string::npos, d.process.Stderr().find("unsent")) << d.process.Stderr();
  }
}

TEST(DaemonTest, ModuleOutputToAFullPipeDoesNotHoldBackTheAnswer) {
  // The daemon's stdout is a pipe that nobody reads; once it is full, a module's
  // line can only go out by blocking. The answer is sent before that happens.
  int out[2];
  ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args = {kvtest::Exe("ipc-daemon"), "--socket", socket};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(0, posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ));
  posix_spawn_file_actions_destroy(&actions);
  // However the test ends, the daemon (stuck on its full stdout, or not) goes.
  struct Reap {
    pid_t pid;
    int fds[2];
    ~Reap() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      close(fds[0]);
      close(fds[1]);
    }
  } reap{pid, {out[0], out[1]}};
  std::unique_ptr<kvipc::Connection> conn;
  ASSERT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &conn));
  }));
  // A round trip: the daemon has written what its modules said at start.
  kvipc::FrameView f;
  std::string status = kvipc::EncodeControl(kvipc::kOpStatus);
  ASSERT_EQ(KV_OK, conn->Send(kvipc::kDaemonTarget, status.data(), uint32_t(status.size())));
  ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
  // Filled to the brim through a file of its own (reopened, so that being
  // non-blocking does not change the daemon's stdout, which must stay blocking).
  int fill =
      open(("/proc/self/fd/" + std::to_string(out[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fill, 0);
  std::string chunk(4096, 'x');
  while (write(fill, chunk.data(), chunk.size()) > 0) {
  }
  while (write(fill, chunk.data(), 1) > 0) {
  }
  ASSERT_EQ(EAGAIN, errno);
  close(fill);
  kvID vornet;
  ASSERT_TRUE(KV_ParseID("{E628FC6E-A6A7-48C7-ADBA-F241D1128FB8}", &vornet));
  ASSERT_EQ(KV_OK, conn->Send(vornet, "ping", 5));
  ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
  EXPECT_EQ("pong", std::string(reinterpret_cast<const char*>(f.payload),
                                strnlen(reinterpret_cast<const char*>(f.payload), f.payload_len)));
}
