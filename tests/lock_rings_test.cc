// Watching the fast path, end to end against a real daemon over a real socket:
// while someone subscribes, sessions keep taking locks through their words and
// record each grant and release in their event rings, which the daemon drains into
// the subscribers' events in order; a full ring sends the call through the daemon,
// and a ring written over by another process is refused.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "event_ring.h"
#include "ipc_fixture.h"
#include "lock_client.h"
#include "lock_events.h"
#include "lock_report.h"
#include "lock_trace.h"
#include "shared_mapping.h"
#include "subprocess.h"
#include "table_scribbler.h"
#include "test_support.h"

namespace {

using kvipc::LockEventKind;
using kvipc::WordView;
using kvtest::FastSession;
using kvtest::InProcessDaemon;
using kvtest::Within;

// The grants and releases of `prefix*` names that the stream has seen by now.
std::vector<kvipc::LockEvent> SeenOf(kvipc::LockEventStream& events, const std::string& prefix) {
  std::vector<kvipc::LockEvent> all, out;
  EXPECT_EQ(events.Sync(Within(), &all), KV_OK);
  for (auto& e : all)
    if (e.name.rfind(prefix, 0) == 0) out.push_back(std::move(e));
  return out;
}

// `pairs` acquires and releases of name i % names, each seen once, in the order
// made, with times that never go back, all by `client`.
void ExpectEveryPair(const std::vector<kvipc::LockEvent>& seen, const std::string& prefix,
                     int pairs, int names, uint32_t client) {
  ASSERT_EQ(seen.size(), size_t(2 * pairs)) << "events lost or doubled";
  for (int i = 0; i < pairs; ++i) {
    for (int half = 0; half < 2; ++half) {
      const kvipc::LockEvent& e = seen[size_t(2 * i + half)];
      ASSERT_EQ(e.name, prefix + std::to_string(i % names)) << "event " << 2 * i + half;
      ASSERT_EQ(e.kind, half == 0 ? LockEventKind::kGrant : LockEventKind::kRelease)
          << "event " << 2 * i + half;
      ASSERT_EQ(e.client_id, client);
      if (2 * i + half > 0) {
        ASSERT_GE(e.t_ns, seen[size_t(2 * i + half - 1)].t_ns);
      }
    }
  }
}

// Long enough for the daemon to drain the ring while the session writes into it,
// and to fill it more than once; meanwhile a session on the daemon's path keeps
// the daemon draining before each of its requests, and its events meet the ring's.
TEST(LockRingsTest, ASubscriberSeesEveryFastGrantAndReleaseWhileLocksStayOnTheWord) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TableScribbler scribbler(d);
  ASSERT_TRUE(scribbler.ok());
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &events), KV_OK);
  std::vector<kvipc::LockEvent> ignored;
  ASSERT_EQ(events->Sync(Within(), &ignored), KV_OK);
  auto a = FastSession(d), b = d.Session();
  constexpr int kNames = 3, kPairs = 50000;
  std::atomic<bool> done{false};
  std::atomic<int> b_pairs{0};
  std::thread slow([&] {
    while (!done.load()) {
      if (KV_FAILED(b->Acquire("s0", false)) || KV_FAILED(b->Release("s0"))) return;
      ++b_pairs;
    }
  });
  for (int i = 0; i < kPairs; ++i) {
    const std::string name = "w" + std::to_string(i % kNames);
    ASSERT_EQ(a->Acquire(name, false), KV_OK);
    ASSERT_EQ(a->Release(name), KV_OK);
  }
  done = true;
  slow.join();
  std::vector<kvipc::LockEvent> seen;
  ASSERT_EQ(events->Sync(Within(), &seen), KV_OK);
  std::vector<kvipc::LockEvent> fast, daemon;
  for (size_t i = 0; i < seen.size(); ++i) {
    if (i > 0) {
      ASSERT_GE(seen[i].t_ns, seen[i - 1].t_ns) << "out of time order at " << i;
    }
    (seen[i].name[0] == 'w' ? fast : daemon).push_back(seen[i]);
  }
  ExpectEveryPair(fast, "w", kPairs, kNames, a->connection().client_id());
  ExpectEveryPair(daemon, "s", b_pairs.load(), 1, b->connection().client_id());
  // Drained now: the next lock is on its word, as every one was that the ring had
  // room for.
  ASSERT_EQ(a->Acquire("w0", false), KV_OK);
  WordView v = kvipc::ReadWord(scribbler.table().Word(scribbler.Slot("w0")));
  EXPECT_EQ(v.kind, WordView::kHeld) << "observed, the lock went through the daemon";
  EXPECT_FALSE(v.contended);
  ASSERT_EQ(a->Release("w0"), KV_OK);
  ExpectEveryPair(SeenOf(*events, "w"), "w", 1, kNames, a->connection().client_id());
}

// The daemon drains only before requests here: the session's ring fills, and each
// grant past its room goes through the daemon, which drains the ring first. More
// events than a ring holds all arrive, in order, so none was lost.
TEST(LockRingsTest, AFullRingSendsTheCallThroughTheDaemonAndLosesNoEvent) {
  kvipc::DaemonOptions options;
  options.ring_drain_ms = 0;
  InProcessDaemon d(options);
  ASSERT_TRUE(d.ok()) << d.why();
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &events), KV_OK);
  std::vector<kvipc::LockEvent> ignored;
  ASSERT_EQ(events->Sync(Within(), &ignored), KV_OK);
  auto a = FastSession(d);
  const int pairs = int(kvipc::kRingEntries) * 2;
  for (int i = 0; i < pairs; ++i) {
    ASSERT_EQ(a->Acquire("full0", false), KV_OK);
    ASSERT_EQ(a->Release("full0"), KV_OK);
  }
  ExpectEveryPair(SeenOf(*events, "full"), "full", pairs, 1, a->connection().client_id());
}

// A holder recorded in its ring while one subscriber watched gives the lock back
// after it left; the next subscriber never heard of that grant, so it hears of
// neither, and then of every pair made while it watches.
TEST(LockRingsTest, ANewSubscriberHearsNoReleaseOfAGrantItNeverHeardOf) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TableScribbler scribbler(d);
  ASSERT_TRUE(scribbler.ok());
  auto a = FastSession(d);
  std::vector<kvipc::LockEvent> seen;
  {
    std::unique_ptr<kvipc::LockEventStream> first;
    ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &first), KV_OK);
    ASSERT_EQ(first->Sync(Within(), &seen), KV_OK);
    ASSERT_EQ(a->Acquire("n0", false), KV_OK);
    ASSERT_EQ(kvipc::ReadWord(scribbler.table().Word(scribbler.Slot("n0"))).kind, WordView::kHeld);
  }
  ASSERT_TRUE(kvtest::WaitUntil([&] { return !scribbler.table().Observe(); }))
      << "the first subscriber's going was never seen";
  ASSERT_EQ(a->Release("n0"), KV_OK);  // recorded: its grant was
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &events), KV_OK);
  std::vector<kvipc::LockEvent> heard = SeenOf(*events, "n");
  ASSERT_EQ(a->Acquire("n0", false), KV_OK);
  ASSERT_EQ(a->Release("n0"), KV_OK);
  for (kvipc::LockEvent& e : SeenOf(*events, "n")) heard.push_back(std::move(e));
  ExpectEveryPair(heard, "n", 1, 1, a->connection().client_id());
}

// A connection that takes a ring as a session would, and maps the whole region,
// which any process of the user can do.
struct RingScribbler {
  std::unique_ptr<kvipc::Connection> conn;
  std::unique_ptr<kvipc::SharedMapping> raw;
  explicit RingScribbler(const InProcessDaemon& d) : conn(d.Connect()) {
    kvipc::FrameView f;
    if (conn == nullptr || KV_FAILED(Ask(kvipc::EncodeLockTableRequest(1), &f))) return;
    std::unique_ptr<kvipc::SharedMapping> table;
    kvipc::LockTableInfo info;
    if (!kvipc::DecodeLockTableInfo(f.payload, f.payload_len, &info) ||
        KV_FAILED(kvipc::SharedMapping::Open(info.place, conn->TakeDescriptor(), &table)))
      return;
    if (KV_FAILED(Ask(kvipc::EncodeLockRequest(kvipc::kLockRing, 0, {}), &f)) ||
        f.payload_len <= kvipc::kReplyHeaderSize + 4)
      return;
    std::string place(reinterpret_cast<const char*>(f.payload) + kvipc::kReplyHeaderSize + 4,
                      f.payload_len - kvipc::kReplyHeaderSize - 4);
    std::string why;
    EXPECT_EQ(kvipc::SharedMapping::Open(place, conn->TakeDescriptor(), &raw, &why), KV_OK) << why;
  }
  kvStatus Ask(const std::string& req, kvipc::FrameView* f) {
    kvStatus s = conn->Send(kvipc::kLockServiceTarget, req.data(), uint32_t(req.size()));
    return KV_SUCCEEDED(s) ? conn->Receive(Within(), f) : s;
  }
  // Every ring's head made to claim more entries than a ring holds.
  void WriteOverEveryHead() {
    for (size_t at = 4096; at + 65536 <= raw->size(); at += 65536)
      std::atomic_ref<uint64_t>(static_cast<uint64_t*>(raw->base())[at / 8]).store(~uint64_t(7));
  }
};

TEST(LockRingsTest, ARingWrittenOverIsRefusedAndItsSessionGoesThroughTheDaemon) {
  InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  kvtest::TableScribbler table(d);
  RingScribbler rings(d);
  ASSERT_TRUE(table.ok());
  ASSERT_NE(rings.raw, nullptr);
  std::unique_ptr<kvipc::LockEventStream> events;
  ASSERT_EQ(kvipc::LockEventStream::Open(d.options(), &events), KV_OK);
  std::vector<kvipc::LockEvent> ignored;
  ASSERT_EQ(events->Sync(Within(), &ignored), KV_OK);
  auto a = FastSession(d);
  ASSERT_EQ(a->Acquire("g0", false), KV_OK);  // a's ring is given here
  ASSERT_EQ(a->Release("g0"), KV_OK);
  auto observer = d.Session();
  std::vector<kvipc::LockInfo> locks;
  ASSERT_EQ(observer->List(&locks), KV_OK);  // drained before it is answered
  rings.WriteOverEveryHead();
  ASSERT_EQ(observer->List(&locks), KV_OK) << "the daemon serves on";
  // Refused, a's ring takes nothing more: its locks go through the daemon, seen
  // all the same.
  constexpr int kPairs = 50;
  for (int i = 0; i < kPairs; ++i) {
    ASSERT_EQ(a->Acquire("g0", false), KV_OK);
    if (i == 0) {
      WordView v = kvipc::ReadWord(table.table().Word(table.Slot("g0")));
      EXPECT_TRUE(v.kind == WordView::kHeld && v.contended)
          << "still taken through a refused ring (the daemon's grant is marked contended)";
    }
    ASSERT_EQ(a->Release("g0"), KV_OK);
  }
  std::vector<kvipc::LockEvent> seen = SeenOf(*events, "g");
  ASSERT_EQ(seen.size(), size_t(2 * (kPairs + 1)));
  seen.erase(seen.begin(), seen.begin() + 2);  // the pair before the garbage
  ExpectEveryPair(seen, "g", kPairs, 1, a->connection().client_id());
  // A session that comes later gets a ring of its own, emptied, and its locks stay
  // on their words.
  auto b = FastSession(d);
  ASSERT_EQ(b->Acquire("h0", false), KV_OK);
  EXPECT_EQ(kvipc::ReadWord(table.table().Word(table.Slot("h0"))).kind, WordView::kHeld);
  ASSERT_EQ(b->Release("h0"), KV_OK);
  ExpectEveryPair(SeenOf(*events, "h"), "h", 1, 1, b->connection().client_id());
}

}  // namespace

namespace {

// Takes and gives back "rec0" args[0] times through the shared table.
KV_TEST_HELPER(fast_pairs) {
  std::unique_ptr<kvipc::LockSession> s;
  if (KV_FAILED(kvipc::LockSession::Open(kvipc::ConnectOptions(), &s)) ||
      KV_FAILED(s->UseFastPath()))
    return 2;
  for (int i = 0, n = std::stoi(args.at(0)); i < n; ++i)
    if (KV_FAILED(s->Acquire("rec0", true)) || KV_FAILED(s->Release("rec0"))) return 3;
  return 0;
}

// ipcctl record, a daemon of its own and a command in a process of its own that
// locks through its words: the trace holds every grant and release, in order.
TEST(LockRingsTest, RecordKeepsEveryFastGrantAndRelease) {
  kvtest::TempDir dir;
  const std::string socket = dir.path() + "/ipc.sock", trace_file = dir.path() + "/trace.jsonl";
  kvtest::Subprocess::Options o;
  o.env = {std::string(kvipc::kSocketEnv) + "=" + socket};
  std::vector<std::string> argv = {kvtest::Exe("ipcctl"), "record", "-o", trace_file, "--"};
  constexpr int kPairs = 5000;
  for (const std::string& a : kvtest::HelperArgv("fast_pairs", {std::to_string(kPairs)}))
    argv.push_back(a);
  kvtest::Subprocess record(argv, o);
  ASSERT_EQ(0, record.Wait(std::chrono::seconds(120))) << record.Stderr();
  kvipc::LockTrace trace;
  std::string why;
  ASSERT_EQ(KV_OK, kvipc::ReadLockTrace(trace_file, &trace, &why)) << why;
  std::vector<kvipc::LockEvent> seen;
  for (const kvipc::LockEvent& e : trace.events)
    if (e.name == "rec0") seen.push_back(e);
  ASSERT_FALSE(seen.empty());
  ExpectEveryPair(seen, "rec", kPairs, 1, seen[0].client_id);
  kvipc::LockReport report = kvipc::MakeLockReport(trace);
  EXPECT_TRUE(report.one_owner && report.fifo);
  EXPECT_EQ(report.grants, size_t(kPairs));
  kvtest::Subprocess stop({kvtest::Exe("ipcctl"), "stop"}, o);  // the daemon record started
  stop.Wait();
}

}  // namespace
