// What the daemon does on POSIX alone: stopping on SIGTERM, and a dead daemon's
// socket file left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "connection.h"
#include "endpoint.h"
#include "subprocess.h"
#include "test_support.h"

namespace {

using kvtest::Subprocess;

// Runs the real ipc-daemon on a socket in a fresh temporary folder and judges it by its printed
// lines, its exit code and whether clients can connect. One test stops it with SIGTERM while a
// client is connected; the other leaves a bound but unserved socket file in its way before
// starting it. The existence check uses lstat, which looks at the path itself and needs no
// listener behind it.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(IpcProcessPosixTest, SigtermStopsCleanlyAndRemovesTheSocket) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket});
  ASSERT_TRUE(daemon.WaitForOutput("*** Vornet::Init\n")) << daemon.Stderr();
  std::unique_ptr<kvipc::Connection> conn;
  ASSERT_EQ(KV_OK, kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &conn));
  std::string up = "*** Vornet::ClientUp [" + std::to_string(conn->client_id()) + "]\n";
  // The signal must wait for this line: only a client the module has seen come up is due a
  // ClientDown.
  ASSERT_TRUE(daemon.WaitForOutput(up));
  daemon.Kill(SIGTERM);
  EXPECT_EQ(0, daemon.Wait());
  std::string out = daemon.Stdout();
  std::string down = "*** Vornet::ClientDown [" + std::to_string(conn->client_id()) + "]\n";
  // A missing ClientDown fails here too, since find then gives npos, the largest size_t.
  EXPECT_LT(out.find(down), out.find("*** Vornet::Shutdown\n")) << out;
  EXPECT_FALSE(Exists(socket)) << "socket removed";
}

TEST(IpcProcessPosixTest, StaleSocketIsReplacedNotObeyed) {
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  // A dead daemon's socket: bound once, nobody listening any more.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, socket.c_str());
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  // Closing the descriptor does not unlink the path, so the file stays while connects to it are
  // refused.
  close(fd);
  std::unique_ptr<kvipc::Connection> conn;
  EXPECT_EQ(IPC_ERROR_NO_DAEMON, kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &conn));
  Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  EXPECT_TRUE(kvtest::WaitUntil([&] {
    return KV_SUCCEEDED(kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &conn));
  }));
  EXPECT_NE(std::string::npos, daemon.Stderr().find("replacing the stale socket"))
      << daemon.Stderr();
}

}  // namespace
