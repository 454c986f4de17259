// The daemon's guards that are POSIX's own: the socket directory's owner and
// mode, peer user ids, close-on-exec descriptors.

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
    ASSERT_TRUE(clients.back()->Send(kvtest::HelloBytes()));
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
