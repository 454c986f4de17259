// The daemon in this process, driven over its real socket: the module table it
// hands out, protocol errors, slow readers, limits and the socket directory.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "drovane.h"
#include "endpoint.h"
#include "ipc_fixture.h"
#include "lock_events.h"
#include "lock_protocol.h"
#include "probe_client.h"
#include "process_ids.h"
#include "raw_client.h"
#include "subprocess.h"
#include "wire.h"

namespace {

using kvtest::InProcessDaemon;

using kvtest::Ask;
using kvtest::kProbeTarget;
using kvtest::WithProbe;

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
  // A module target nobody registered, and the daemon's own target with what is
  // no control message (text, an op it does not know): the same answer.
  std::string unknown_op = kvipc::EncodeControl(kvipc::ControlOp(0x7f));
  struct Case {
    const char* what;
    kvID target;
    std::string payload;
  } cases[] = {{"a target nobody owns", nobody, std::string("hi", 3)},
               {"text to the daemon", kvipc::kDaemonTarget, std::string("hi", 3)},
               {"an unknown control op", kvipc::kDaemonTarget, unknown_op}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KV_OK, a->Send(c.target, c.payload.data(), uint32_t(c.payload.size())));
    kvipc::FrameView f;
    ASSERT_EQ(KV_OK, a->Receive(kvipc::DeadlineIn(kvtest::kWaitBound), &f));
    kvipc::ErrorReply e;
    ASSERT_TRUE(kvipc::DecodeErrorReply(f.payload, f.payload_len, &e));
    EXPECT_EQ(IPC_ERROR_NO_TARGET, e.status);
    EXPECT_EQ(c.target, e.target);
    EXPECT_EQ("status=0", Ask(*a, kProbeTarget, "info").substr(0, 8)) << "still connected";
  }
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
    kvtest::RawClient raw(d.socket());
    ASSERT_TRUE(raw.connected());
    ASSERT_TRUE(raw.Send(bytes));
    if (name == "after_hello_cut_mid_frame.bin" || name == "after_hello_unknown_control.bin") {
      // The connection ends (in the middle of a frame, or after a control message
      // the daemon answers and keeps serving) once the lock is held.
      ASSERT_TRUE(kvtest::WaitUntil([&] {
        std::vector<kvipc::LockInfo> locks;
        return KV_SUCCEEDED(locker->List(&locks)) && !locks.empty() && locks[0].held;
      }));
      raw.CloseWrite();
    }
    std::string got;
    EXPECT_TRUE(raw.ReadUntilClosed(&got)) << "the daemon kept the bad client";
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
      EXPECT_EQ(KV_LOCK_ABANDONED, locker->Acquire("held-by-bad-client", true, kvtest::Within()));
      EXPECT_EQ(KV_OK, locker->Release("held-by-bad-client"));
    }
    EXPECT_EQ("status=0", Ask(*bystander, kProbeTarget, "info").substr(0, 8));
  }
  EXPECT_GE(files, 8);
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
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ("status=0", Ask(*reader, kProbeTarget, "info").substr(0, 8));
  flood.join();
  EXPECT_TRUE(dropped);
  EXPECT_EQ("status=0", Ask(*reader, kProbeTarget, "info").substr(0, 8));
}

TEST(DaemonTest, ClientsKeepTheDaemonsFrameLimit) {
  kvipc::DaemonOptions o = WithProbe();
  o.max_frame = kvipc::kMinMaxFrame;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  auto conn = d.Connect();
  // Refused by the client library itself, before the daemon would drop it.
  std::string big(kvipc::kMinMaxFrame, 'x');
  EXPECT_EQ(IPC_ERROR_TOO_LARGE, conn->Send(kProbeTarget, big.data(), uint32_t(big.size())));
  EXPECT_EQ("status=0", Ask(*conn, kProbeTarget, "info").substr(0, 8))
      << "and the connection stays";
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

TEST(DaemonTest, DefaultsServeEveryWorkerOfALargeRun) {
  // 420 processes of five workers, each worker with a connection of its own: past
  // the 2,048 clients a daemon used to take, within what it takes now.
  constexpr int kWorkers = 420 * 5;
  std::string why;
  if (!kvtest::AllowOpenConnections(kWorkers + 100, &why)) GTEST_SKIP() << why;
  kvtest::TempDir dir;
  std::string socket = dir.path() + "/ipc.sock";
  kvtest::Subprocess daemon({kvtest::Exe("ipc-daemon"), "--socket", socket, "--no-module-dir"});
  ASSERT_TRUE(
      kvtest::WaitUntil([&] { return daemon.Stderr().find("serving at") != std::string::npos; }));
  std::vector<std::unique_ptr<kvipc::LockSession>> workers(kWorkers);
  for (int i = 0; i < kWorkers; ++i) {
    ASSERT_EQ(KV_OK, kvipc::LockSession::Open(kvipc::RunningDaemonAt(socket), &workers[i], &why))
        << "worker " << i << ": " << why;
    ASSERT_EQ(KV_OK, workers[i]->Acquire("worker-" + std::to_string(i), false)) << i;
  }
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(KV_OK, workers[0]->List(&locks));
  EXPECT_EQ(size_t(kWorkers), locks.size());
}

}  // namespace

TEST(DaemonTest, ModuleTableOfTheMostEntriesLoadsAndOneMoreIsSkipped) {
  kvipc::DaemonOptions o;
  o.load_module_dir = false;
  const std::string dir = KV_TEST_MODULE_DIR;
  o.extra_modules = {dir + "/probe_8" + kvtest::kModuleSuffix,
                     dir + "/probe_9" + kvtest::kModuleSuffix};
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  auto conn = d.Connect();
  std::string req = kvipc::EncodeControl(kvipc::kOpStatus);
  ASSERT_EQ(KV_OK, conn->Send(kvipc::kDaemonTarget, req.data(), uint32_t(req.size())));
  kvipc::FrameView f;
  ASSERT_EQ(KV_OK, conn->Receive(kvtest::Within(), &f));
  kvipc::DaemonStatus status;
  ASSERT_TRUE(kvipc::DecodeStatusReply(f.payload, f.payload_len, &status));
  std::map<std::string, size_t> targets;
  for (const auto& m : status.modules) targets[m.name] = m.targets.size();
  EXPECT_EQ(256u, targets[o.extra_modules[0]]) << "256 entries: loaded, every one";
  EXPECT_EQ(0u, targets.count(o.extra_modules[1])) << "257 entries: skipped";
}

TEST(DaemonTest, EventsOfOneTurnComeInFramesWithinTheSmallestLimit) {
  kvipc::DaemonOptions o;
  o.load_module_dir = false;
  o.max_frame = kvipc::kMinMaxFrame;
  InProcessDaemon d(o);
  ASSERT_TRUE(d.ok()) << d.why();
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(KV_OK, kvipc::LockEventStream::Open(d.options(), &events));
  auto holder = d.Session();
  constexpr int kLocks = 100;
  for (int i = 0; i < kLocks; ++i)
    ASSERT_EQ(KV_OK, holder->Acquire("held-lock-with-a-longish-name-" + std::to_string(i), false));
  // One turn: its hundred abandons are far more than one 1024-byte frame holds.
  holder.reset();
  std::vector<kvipc::LockEvent> seen;
  ASSERT_EQ(KV_OK, events->Sync(kvtest::Within(), &seen));
  std::set<std::string> abandoned;
  for (const kvipc::LockEvent& e : seen)
    if (e.kind == kvipc::LockEventKind::kAbandon) abandoned.insert(e.name);
  EXPECT_EQ(size_t(kLocks), abandoned.size()) << "every event came, each frame within the limit";
}

TEST(DaemonTest, StopIsRefusedWhileLocksAreHeldUnlessForced) {
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("kept", false));
  ASSERT_EQ(KV_OK, holder->Acquire("kept too", false));
  auto asker = d.Connect();
  auto stop = [&](std::string request, kvipc::FrameView* f) {
    ASSERT_EQ(KV_OK, asker->Send(kvipc::kDaemonTarget, request.data(), uint32_t(request.size())));
    ASSERT_EQ(KV_OK, asker->Receive(kvtest::Within(), f));
  };
  kvipc::FrameView f;
  // A plain request (as older clients send it, and with the flags byte clear).
  for (const std::string& request :
       {kvipc::EncodeControl(kvipc::kOpStop), kvipc::EncodeStopRequest(false)}) {
    ASSERT_NO_FATAL_FAILURE(stop(request, &f));
    std::vector<kvipc::StopHolder> holders;
    ASSERT_TRUE(kvipc::DecodeStopRefusal(f.payload, f.payload_len, &holders));
    ASSERT_EQ(1u, holders.size());
    EXPECT_NE(asker->client_id(), holders[0].client_id);
    EXPECT_NE(0u, holders[0].client_id);
    EXPECT_EQ(kvipc::CurrentProcessId(), holders[0].process_id);
    EXPECT_EQ(2u, holders[0].locks);
  }
  EXPECT_EQ("status=0", Ask(*asker, kProbeTarget, "info").substr(0, 8)) << "still serving";
  ASSERT_NO_FATAL_FAILURE(stop(kvipc::EncodeStopRequest(true), &f));
  std::vector<kvipc::StopHolder> none;
  EXPECT_FALSE(kvipc::DecodeStopRefusal(f.payload, f.payload_len, &none))
      << "answered, not refused";
  EXPECT_EQ(IPC_ERROR_DISCONNECTED, asker->Receive(kvtest::Within(), &f)) << "forced: it stops";
}

TEST(DaemonTest, IpcctlStopNamesTheHoldersAndForceStops) {
  InProcessDaemon d(WithProbe());
  ASSERT_TRUE(d.ok()) << d.why();
  auto holder = d.Session();
  ASSERT_EQ(KV_OK, holder->Acquire("kept", false));
  kvtest::Subprocess refused({kvtest::Exe("ipcctl"), "stop"});
  EXPECT_EQ(1, refused.Wait());
  const std::string pid = std::to_string(kvipc::CurrentProcessId());
  EXPECT_NE(std::string::npos, refused.Stderr().find("(pid " + pid + "): 1 lock"))
      << refused.Stderr();
  EXPECT_NE(std::string::npos, refused.Stderr().find("--force")) << refused.Stderr();
  kvtest::Subprocess forced({kvtest::Exe("ipcctl"), "stop", "--force"});
  EXPECT_EQ(0, forced.Wait()) << forced.Stderr();
  EXPECT_NE(std::string::npos, kvtest::PlainLineEnds(forced.Stdout()).find("stopped ipc-daemon"));
}
