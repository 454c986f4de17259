// Builds of different wire protocols meet: the previous release's client against
// this daemon, and this client against the previous release's daemon. Their bytes
// are kept as recorded in tests/data/previous_release (see the README there).

#include <gtest/gtest.h>

#include "ipc_fixture.h"
#include "lock_protocol.h"
#include "raw_client.h"
#include "recorded_daemon.h"
#include "subprocess.h"
#include "test_support.h"
#include "wire.h"

namespace {

const std::string kRecorded = std::string(KV_TEST_DATA_DIR) + "/previous_release/";
// What the recorded daemon's answers carry.
constexpr uint32_t kRecordedDaemonPid = 24399;

std::vector<std::string> Payloads(const std::string& stream) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < stream.size()) {
    kvipc::FrameView f;
    size_t size = 0;
    if (kvipc::DecodeFrame(reinterpret_cast<const uint8_t*>(stream.data()) + pos,
                           stream.size() - pos, kvipc::kDefaultMaxFrame, &f,
                           &size) != kvipc::DecodeResult::kFrame) {
      ADD_FAILURE() << "bytes after the last whole frame: " << stream.size() - pos;
      break;
    }
    out.emplace_back(reinterpret_cast<const char*>(f.payload), f.payload_len);
    pos += size;
  }
  return out;
}

TEST(WireVersionTest, PreviousReleaseClientIsRefusedAtTheHelloAndTakesNoLock) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  // Its whole session: the hello, then acquire and release of "x" twice.
  std::string session = kvtest::ReadFile(kRecorded + "client_two_pairs.bin");
  ASSERT_EQ(5u, Payloads(session).size());
  kvtest::RawClient previous(d.socket());
  ASSERT_TRUE(previous.connected());
  previous.Send(session);  // the daemon may close before taking all of it
  std::string got;
  ASSERT_TRUE(previous.ReadUntilClosed(&got)) << "the daemon kept a client it cannot serve";

  // One answer, the refusal, and no grant: the previous client's connect fails
  // with IPC_ERROR_VERSION, which it reads at bytes 4..7 as every release does.
  std::vector<std::string> answers = Payloads(got);
  ASSERT_EQ(1u, answers.size()) << "answers past the hello";
  const auto* p = reinterpret_cast<const uint8_t*>(answers[0].data());
  EXPECT_EQ(kvipc::kOpHello, p[0]);
  EXPECT_EQ(IPC_ERROR_VERSION, kvipc::GetU32(p + 4));
  kvipc::HelloReply reply;
  ASSERT_TRUE(kvipc::DecodeHelloReply(p, answers[0].size(), &reply));
  EXPECT_EQ(kvipc::kProtocolVersion, reply.protocol) << "the refusal names this daemon's version";

  // Nothing of it stays: the next owner of "x" hears of no abandoned holder.
  auto next = d.Session();
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(KV_OK, next->Acquire("x", false));
  EXPECT_EQ(KV_OK, next->Release("x"));
}

TEST(WireVersionTest, ThisClientRefusesAPreviousReleaseDaemonNamingBothVersions) {
  const std::string versions = "pid " + std::to_string(kRecordedDaemonPid) +
                               ", speaks wire protocol 1, this client " +
                               std::to_string(kvipc::kProtocolVersion);
  // Its refusal of this client's hello, and its answer to a hello it took (as it
  // took every build that said version 1): either way this client goes no further.
  for (const char* file : {"daemon_refuses_hello.bin", "daemon_hello_answer.bin"}) {
    SCOPED_TRACE(file);
    kvtest::TempDir dir;
    const std::string socket = dir.path() + "/ipc.sock";
    kvtest::RecordedDaemon previous(socket, kvtest::ReadFile(kRecorded + file));

    std::unique_ptr<kvipc::Connection> conn;
    std::string why;
    EXPECT_EQ(IPC_ERROR_VERSION,
              kvipc::Connection::Open(kvipc::RunningDaemonAt(socket), &conn, &why));
    EXPECT_NE(std::string::npos, why.find(versions)) << why;

    kvtest::Subprocess::Options env;
    env.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
    kvtest::Subprocess status({kvtest::Exe("ipcctl"), "status"}, env);
    EXPECT_NE(0, status.Wait());
    EXPECT_NE(std::string::npos, status.Stderr().find(versions)) << status.Stderr();
    EXPECT_EQ(std::vector<uint32_t>(2, kvipc::kProtocolVersion), previous.hellos());
  }
}

}  // namespace
