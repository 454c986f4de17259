// The daemon in this process, driven over its real socket: the module table it
// hands out, protocol errors, slow readers, limits and the socket directory.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "drovane.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_protocol.h"
#include "unix_socket.h"
#include "wire.h"

namespace {

using kvtest::InProcessDaemon;

constexpr uint8_t kProbeTail[8] = {0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22};
constexpr kvID kProbeTarget = kvID::Make(0x0BADF00D, 0x1234, 0x5678, kProbeTail);
constexpr uint8_t kVornetTail[8] = {0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
constexpr kvID kVornetTarget = kvID::Make(0xE628FC6E, 0xA6A7, 0x48C7, kVornetTail);

std::string ProbeModule(int kind) {
  return std::string(KV_TEST_MODULE_DIR) + "/probe_" + std::to_string(kind) + ".so";
}

kvipc::DaemonOptions WithProbe() {
  kvipc::DaemonOptions o;
  o.load_module_dir = false;
  o.extra_modules = {ProbeModule(1)};
  return o;
}

// Sends text (with its zero) to a target and returns the reply's text.
std::string Ask(kvipc::Connection& c, const kvID& target, const std::string& text) {
  EXPECT_EQ(KV_OK, c.Send(target, text.c_str(), uint32_t(text.size() + 1)));
  kvipc::FrameView f;
  kvStatus s = c.Receive(kvipc::DeadlineIn(kvtest::kWaitBound), &f);
  if (KV_FAILED(s)) return "error " + std::to_string(s);
  return std::string(reinterpret_cast<const char*>(f.payload),
                     strnlen(reinterpret_cast<const char*>(f.payload), f.payload_len));
}

TEST(DaemonTest, DaemonMethodsServeModules) {
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Connect(), b = d.Connect();
  std::string info = Ask(*a, kProbeTarget, "info");
  EXPECT_EQ("status=0 id=" + std::to_string(a->client_id()) +
                " pid=" + std::to_string(kvipc::CurrentProcessId()) +
                " tid=" + std::to_string(kvipc::CurrentThreadId()) + " count=2",
            info);
  EXPECT_EQ(1u, a->client_id());
  EXPECT_EQ(2u, b->client_id());
  EXPECT_EQ("logged", Ask(*a, kProbeTarget, "log a line from the probe module"));
  // A client that is gone: a failed status, never a crash; no id.
  EXPECT_EQ("status=80460037 id=0", Ask(*a, kProbeTarget, "gone 999"));
  // The table works on the dispatch thread only.
  EXPECT_EQ("status=80460004", Ask(*a, kProbeTarget, "thread"));
  // A module may disconnect a client; the others go on.
  std::string kick = "kick";
  ASSERT_EQ(KV_OK, b->Send(kProbeTarget, kick.c_str(), 5));
  kvipc::FrameView f;
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, b->Receive(kvipc::DeadlineIn(kvtest::kWaitBound), &f));
  EXPECT_EQ("status=0 id=1 pid=" + std::to_string(kvipc::CurrentProcessId()) +
                " tid=" + std::to_string(kvipc::CurrentThreadId()) + " count=1",
            Ask(*a, kProbeTarget, "info"));
  // Ids are never reused while the daemon runs.
  auto c = d.Connect();
  EXPECT_EQ(3u, c->client_id());
}

TEST(DaemonTest, UnknownTargetGetsAnErrorReply) {
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Connect();
  kvID nobody = kProbeTarget;
  nobody.bytes[15] ^= 1;
  ASSERT_EQ(KV_OK, a->Send(nobody, "hi", 3));
  kvipc::FrameView f;
  ASSERT_EQ(KV_OK, a->Receive(kvipc::DeadlineIn(kvtest::kWaitBound), &f));
  kvipc::ErrorReply e;
  ASSERT_TRUE(kvipc::DecodeErrorReply(f.payload, f.payload_len, &e));
  EXPECT_EQ(IPC_ERROR_NO_TARGET, e.status);
  EXPECT_EQ(nobody, e.target);
  EXPECT_EQ("status=0", Ask(*a, kProbeTarget, "info").substr(0, 8)) << "still connected";
}

// Reads until the daemon closes the connection; returns what it sent, or fails
// the test when it does not close within the bound.
std::string ReadUntilClosed(int fd) {
  std::string got;
  bool closed = kvtest::WaitUntil([&] {
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n > 0) got.append(buf, size_t(n));
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  });
  EXPECT_TRUE(closed) << "the daemon kept the bad client";
  return got;
}

TEST(DaemonTest, BadStreamsDisconnectOnlyThatClientAndFreeItsLocks) {
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto bystander = d.Connect();
  auto locker = d.Session();
  std::string dir = std::string(KV_TEST_DATA_DIR) + "/invalid_frames";
  int files = 0;
  for (const std::string& name : kvtest::ListDir(dir)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".bin") continue;
    ++files;
    SCOPED_TRACE(name);
    std::string bytes = kvtest::ReadFile(dir + "/" + name);
    int err = 0;
    int fd = kvipc::ConnectUnix(d.socket(), &err);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ssize_t(bytes.size()), send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
    if (name.find("cut") != std::string::npos) shutdown(fd, SHUT_WR);
    std::string got = ReadUntilClosed(fd);
    close(fd);
    if (name == "hello_wrong_version.bin") {
      kvipc::FrameView f;
      size_t size = 0;
      ASSERT_EQ(kvipc::DecodeResult::kFrame,
                kvipc::DecodeFrame(reinterpret_cast<const uint8_t*>(got.data()), got.size(),
                                   kvipc::kDefaultMaxFrame, &f, &size));
      kvipc::HelloReply reply;
      ASSERT_TRUE(kvipc::DecodeHelloReply(f.payload, f.payload_len, &reply));
      EXPECT_EQ(IPC_ERROR_VERSION, reply.status) << "the refusal says why";
    }
    if (name.rfind("after_hello_", 0) == 0) {
      // The dropped client held this lock: it comes free, marked abandoned.
      EXPECT_EQ(KV_LOCK_ABANDONED, locker->Acquire("held-by-bad-client", true));
      EXPECT_EQ(KV_OK, locker->Release("held-by-bad-client"));
    }
    EXPECT_EQ("status=0", Ask(*bystander, kProbeTarget, "info").substr(0, 8));
  }
  EXPECT_GE(files, 10);
}

TEST(DaemonTest, ClientThatNeverReadsIsDroppedAndStallsNobody) {
  kvipc::DaemonOptions o = WithProbe();
  o.max_pending = 64 * 1024;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  auto reader = d.Connect();
  auto flooder = d.Connect();
  // The flooder asks and asks and never reads an answer; once its unsent answers
  // pass the bound the daemon drops it, which its sends then show.
  std::atomic<bool> dropped{false};
  std::thread flood([&] {
    std::string info = "info";
    auto deadline = kvipc::DeadlineIn(kvtest::kWaitBound);
    while (kvipc::Clock::now() < deadline) {
      if (KV_FAILED(flooder->Send(kProbeTarget, info.c_str(), 5))) {
        dropped = true;
        return;
      }
    }
  });
  // Meanwhile the daemon keeps answering everyone else.
  for (int i = 0; i < 50; ++i) EXPECT_EQ("status=0", Ask(*reader, kProbeTarget, "info").substr(0, 8));
  flood.join();
  EXPECT_TRUE(dropped);
  EXPECT_EQ("status=0", Ask(*reader, kProbeTarget, "info").substr(0, 8));
}

TEST(DaemonTest, ConnectionLimitRefusesWithAClearStatus) {
  kvipc::DaemonOptions o = WithProbe();
  o.max_clients = 2;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  auto a = d.Connect(), b = d.Connect();
  std::unique_ptr<kvipc::Connection> c;
  std::string why;
  EXPECT_EQ(IPC_ERROR_CONNECTION_LIMIT, kvipc::Connection::Open(d.options(), &c, &why));
  EXPECT_NE(std::string::npos, why.find("maximum number of clients")) << why;
  a.reset();
  // Once a place is free again, the next client gets in.
  EXPECT_TRUE(kvtest::WaitUntil(
      [&] { return KV_SUCCEEDED(kvipc::Connection::Open(d.options(), &c, &why)); }));
}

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
  int err = 0;
  int fd = kvipc::ConnectUnix(args.at(0), &err);
  if (fd < 0) return 11;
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
  ASSERT_EQ(KV_OK, session->Acquire("cloexec", true));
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

}  // namespace
