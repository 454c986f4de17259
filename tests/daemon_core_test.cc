// The daemon's core over a fake I/O backend: its policies (idle exit, the hello
// deadline, admission and refusal, the bounds on unsent bytes, reaping order,
// paused accepting, the events' fan-out) checked turn by turn against a scripted
// clock, with no socket at all. The real backends are tested over real sockets
// and pipes by the other daemon tests.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <set>

#include "daemon.h"
#include "daemon_io.h"
#include "lock_protocol.h"
#include "test_support.h"
#include "wire.h"

namespace {

using kvipc::IoEvent;

// What the fake saw, kept by the test (the daemon owns the backend itself).
struct Record {
  // The scripted clock in milliseconds. It moves when a turn changes it, and checks that spell out
  // absolute times, such as 1'003'000 + 5000, count from this start.
  uint64_t now = 1'000'000;
  std::vector<uint64_t> deadlines;  // of every Wait, in order
  std::vector<size_t> budgets;
  // Filled by Send with the frame header cut off, one entry per frame, so index 0 is the hello
  // answer of a peer that joined. A peer that was sent nothing has no entry, and `at` then throws.
  std::map<uint32_t, std::vector<std::string>> frames;  // payloads taken by each peer
  // Looked up at each Send, so it matters when a turn adds a peer: what was sent before that is in
  // `frames`, what comes after is counted in `unsent`.
  std::set<uint32_t> stalled;  // peers that read nothing: what is sent stays unsent
  // Whole frames, headers included. The count grows with each Send to a stalled peer and goes away
  // at Close; the fake has no way for a stalled peer to catch up.
  std::map<uint32_t, size_t> unsent;
  // One list for all connections, because the checks compare positions in it to prove what came
  // before what. Turns may add marks of their own, such as "turn".
  std::vector<std::string> log;  // "send 2", "close 1 drain", "accepting off", ...
  bool accepting = true;
};

// One scripted turn: given the deadline the core asked for, makes events (or
// moves the clock). The script's end stops the loop.
using Turn = std::function<void(Record&, uint64_t deadline, const kvipc::DaemonIo::Sink&)>;

// Plays the script in place of sockets: each Wait runs one turn, which hands its events to the
// core through the sink, and the core's calls back into Send, Close and SetAccepting are written
// to the Record. Time and input both come from the turns, so a run is repeatable.
class FakeIo final : public kvipc::DaemonIo {
 public:
  FakeIo(Record* r, std::deque<Turn> turns) : r_(r), turns_(std::move(turns)) {}
  kvipc::LockAttempt TryLock(std::string*) override { return kvipc::LockAttempt::kTaken; }
  kvipc::StartResult Listen(const std::function<void(const std::string&)>&, std::string*) override {
    return kvipc::StartResult::kStarted;
  }
  void CloseEndpoint() override {}
  // The deadline and budget are noted before the script is looked at, so the last Wait, the one
  // that finds the script empty and returns false, leaves its entries too.
  bool Wait(uint64_t deadline, size_t budget, const Sink& sink, std::string* why) override {
    r_->deadlines.push_back(deadline);
    r_->budgets.push_back(budget);
    if (turns_.empty()) {
      *why = "the script is over";
      return false;
    }
    Turn t = std::move(turns_.front());
    turns_.pop_front();
    t(*r_, deadline, sink);
    return true;
  }
  // Reports success for a stalled peer as well: the core can learn that a peer does not read from
  // Unsent alone. One call makes one log entry however many frames it carries, while `frames` gets
  // one entry for each.
  bool Send(uint32_t conn, const kvipc::OutFramePtr* frames, size_t count) override {
    r_->log.push_back("send " + std::to_string(conn));
    for (size_t i = 0; i < count; ++i) {
      if (r_->stalled.count(conn)) {
        r_->unsent[conn] += frames[i]->bytes().size();
        // Keeps the frame's pointer rather than a copy of its bytes, until Close drops it.
        held_[conn].push_back(frames[i]);
      } else {
        r_->frames[conn].push_back(frames[i]->bytes().substr(kvipc::kFrameHeaderSize));
      }
    }
    return true;
  }
  // Zero for a peer that reads, for one that was closed and for a number not seen before, since
  // none of them has an entry.
  size_t Unsent(uint32_t conn) const override {
    auto it = r_->unsent.find(conn);
    return it == r_->unsent.end() ? 0 : it->second;
  }
  // Forgets the peer's backlog even when draining, so its bytes stop counting at once. What it had
  // already taken stays in `frames` for the checks.
  void Close(uint32_t conn, bool drain) override {
    r_->log.push_back("close " + std::to_string(conn) + (drain ? " drain" : ""));
    r_->unsent.erase(conn);
    held_.erase(conn);
  }
  void SetAccepting(bool on) override {
    r_->accepting = on;
    r_->log.push_back(on ? "accepting on" : "accepting off");
  }
  // Nothing to do: Wait does not block here, so there is no sleeper to rouse.
  void Wake() override {}
  uint64_t NowMs() override { return r_->now; }

 private:
  // Not owned. It must outlive the daemon, which owns this object and may still close connections
  // while it stops.
  Record* r_;
  std::deque<Turn> turns_;
  std::map<uint32_t, std::vector<kvipc::OutFramePtr>> held_;  // what stalled peers did not take
};

std::string Frame(const kvID& target, const std::string& payload) {
  std::string f(kvipc::kFrameHeaderSize, '\0');
  // The length in the header is the payload's alone. The header is written over the zero bytes
  // reserved in front.
  kvipc::EncodeFrameHeader(target, uint32_t(payload.size()), reinterpret_cast<uint8_t*>(f.data()));
  return f + payload;
}
std::string HelloFrame() {
  return Frame(kvipc::kDaemonTarget, kvipc::EncodeHello({kvipc::kProtocolVersion, 77, 78}));
}
std::string LockFrame(kvipc::LockOp op, uint8_t flags, const std::string& name) {
  return Frame(kvipc::kLockServiceTarget, kvipc::EncodeLockRequest(op, flags, name));
}

// Every scripted peer goes by the same "uid 4242", the text the refusal case looks for in the log.
// The caller picks the connection number, which then stands for that peer in all of the Record.
void Accept(const kvipc::DaemonIo::Sink& sink, uint32_t conn, bool same_user = true) {
  IoEvent e{IoEvent::kAccepted};
  e.conn = conn;
  e.same_user = same_user;
  e.peer = "uid 4242";
  sink(e);
}
// The event points into the caller's string without copying it, so the string has to live until
// the sink returns; a temporary such as HelloFrame() does. One call may carry many frames joined
// together.
void Bytes(const kvipc::DaemonIo::Sink& sink, uint32_t conn, const std::string& bytes) {
  IoEvent e{IoEvent::kReadable};
  e.conn = conn;
  e.data = reinterpret_cast<const uint8_t*>(bytes.data());
  e.len = bytes.size();
  sink(e);
}
// Says that the peer went away. The core's own Close for the connection is a separate step, and
// the reaping case checks what happens before it.
void Gone(const kvipc::DaemonIo::Sink& sink, uint32_t conn) {
  IoEvent e{IoEvent::kClosed};
  e.conn = conn;
  sink(e);
}
// A connection that said hello.
void Join(const kvipc::DaemonIo::Sink& sink, uint32_t conn) {
  Accept(sink, conn);
  Bytes(sink, conn, HelloFrame());
}
// The turn that lets the clock run to the deadline the core asked for.
void Sleep(Record& r, uint64_t deadline, const kvipc::DaemonIo::Sink&) {
  ASSERT_NE(kvipc::kNoDeadline, deadline) << "the core would wait for ever";
  // The clock is not turned back if the deadline has already passed.
  r.now = std::max(r.now, deadline);
}

// A payload that does not decode gives KV_ERROR_INVALID_ARG, so a comparison with the expected
// status fails instead of reading a half-filled reply. LockStatus does the same.
kvStatus HelloStatus(const std::string& payload) {
  kvipc::HelloReply reply{};
  if (!kvipc::DecodeHelloReply(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                               &reply))
    return KV_ERROR_INVALID_ARG;
  return reply.status;
}
kvStatus LockStatus(const std::string& payload) {
  kvipc::LockReply reply{};
  if (!kvipc::DecodeLockReply(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(),
                              &reply))
    return KV_ERROR_INVALID_ARG;
  return reply.status;
}
size_t EventCount(const std::vector<std::string>& payloads) {
  std::vector<kvipc::LockEvent> events;
  for (const std::string& p : payloads) {
    // The first byte tells a batch of events from an answer. Other payloads are passed over, and
    // the batch's entries begin after the reply header.
    if (p.size() > 0 && uint8_t(p[0]) == kvipc::kLockEvents)
      kvipc::DecodeLockEvents(reinterpret_cast<const uint8_t*>(p.data()) + kvipc::kReplyHeaderSize,
                              p.size() - kvipc::kReplyHeaderSize, &events);
  }
  return events.size();
}
// The first entry that is `entry` or starts with it and a blank ("close 1" finds
// "close 1 drain").
size_t IndexOf(const std::vector<std::string>& log, const std::string& entry) {
  // The added blank keeps "close 1" from matching "close 10". With no match the result is the
  // log's size, so callers test for a find with a less-than, and a missing entry ranks behind all
  // that are there.
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i] == entry || log[i].rfind(entry + " ", 0) == 0) return i;
  return log.size();
}

struct Case {
  const char* what;
  // May be null, which leaves the daemon's defaults as RunCase set them up.
  std::function<void(kvipc::DaemonOptions&)> options;
  std::deque<Turn> turns;
  std::function<void(const Record&, const std::string& stderr_text)> check;
};

void RunCase(const Case& c) {
  SCOPED_TRACE(c.what);
  kvtest::TempDir dir;
  kvipc::DaemonOptions o;
  o.socket_path = dir.path() + "/ipc.sock";
  o.load_module_dir = false;
  // Applied last, so a case can override what was set above.
  if (c.options) c.options(o);
  Record r;
  testing::internal::CaptureStderr();
  {
    // The inner block destroys the daemon before the captured text and the Record are read, so the
    // closes and messages of its stopping are there for the check. The turns are copied, as the
    // case is const.
    kvipc::Daemon d(o, std::make_unique<FakeIo>(&r, c.turns));
    std::string why;
    ASSERT_EQ(kvipc::StartResult::kStarted, d.Start(&why)) << why;
    d.Run();
  }
  std::string err = testing::internal::GetCapturedStderr();
  c.check(r, err);
}

TEST(DaemonCoreTest, Policies) {
  // The hello deadline expected when a case sets no options. Being a constant known at compile
  // time, it can be used in the lambdas below without a capture.
  const uint32_t kHello = 10'000;
  std::vector<Case> cases;

  cases.push_back({"idle exit: the time counts from the last client's leaving",
                   [](kvipc::DaemonOptions& o) { o.idle_exit_ms = 5000; },
                   {[](Record& r, uint64_t deadline, auto& sink) {
                      // No client has come yet, so the idle time runs from the start: 1'000'000 +
                      // 5000 = 1'005'000.
                      EXPECT_EQ(r.now + 5000, deadline);
                      Join(sink, 1);
                    },
                    [](Record& r, uint64_t deadline, auto& sink) {
                      EXPECT_EQ(kvipc::kNoDeadline, deadline) << "a client is there";
                      // Moved before the client leaves, so that the two ways of counting differ:
                      // from its leaving the exit is due at 1'008'000, from the start it would be
                      // 1'005'000.
                      r.now += 3000;
                      Gone(sink, 1);
                    },
                    Sleep},
                   [](const Record& r, const std::string& err) {
                     EXPECT_EQ(1'003'000u + 5000, r.deadlines.back());
                     EXPECT_NE(std::string::npos, err.find("no clients for 5000 ms; exiting"));
                     // After Sleep the script is empty, so a further Wait would have failed with
                     // that text. Its absence shows that Run ended by the idle rule.
                     EXPECT_EQ(std::string::npos, err.find("script is over")) << "exited itself";
                   }});

  cases.push_back({"hello deadline: a silent connection is closed when it passes",
                   nullptr,
                   {[](Record&, uint64_t, auto& sink) { Accept(sink, 1); },
                    [](Record& r, uint64_t deadline, auto& sink) {
                      EXPECT_EQ(r.now + kHello, deadline);
                      r.now += 1000;
                      // Peer 2 comes at 1'001'000. Sleep then runs to peer 1's deadline,
                      // 1'010'000, where peer 1 alone is closed.
                      Join(sink, 2);  // says hello in time: not touched
                    },
                    Sleep},
                   [](const Record& r, const std::string& err) {
                     EXPECT_LT(IndexOf(r.log, "close 1"), r.log.size());
                     EXPECT_EQ(r.log.size() - 1, IndexOf(r.log, "close 2")) << "only at the stop";
                     EXPECT_NE(std::string::npos, err.find("no hello within 10000 ms"));
                   }});

  cases.push_back({"a peer of another user is closed at once and is no client",
                   [](kvipc::DaemonOptions& o) { o.idle_exit_ms = 5000; },
                   {[](Record&, uint64_t, auto& sink) { Accept(sink, 1, false); },
                    [](Record& r, uint64_t deadline, auto&) {
                      // The same deadline as at the start: the refused peer neither cancelled the
                      // idle time nor began it anew.
                      EXPECT_EQ(1'000'000u + 5000, deadline) << "still idle";
                      r.now = deadline;
                    }},
                   [](const Record& r, const std::string& err) {
                     EXPECT_EQ(0u, IndexOf(r.log, "close 1")) << "nothing sent to it";
                     EXPECT_NE(std::string::npos, err.find("refused a connection from uid 4242"));
                   }});

  cases.push_back({"past the connection limit: a hello answer saying so, then a drained close",
                   [](kvipc::DaemonOptions& o) { o.max_clients = 1; },
                   {[](Record&, uint64_t, auto& sink) {
                     Join(sink, 1);
                     // Sends no hello, yet is answered with one. The close must drain, or that
                     // answer could be lost with the connection.
                     Accept(sink, 2);
                   }},
                   [](const Record& r, const std::string&) {
                     ASSERT_EQ(1u, r.frames.at(2).size());
                     EXPECT_EQ(IPC_ERROR_CONNECTION_LIMIT, HelloStatus(r.frames.at(2)[0]));
                     EXPECT_LT(IndexOf(r.log, "close 2 drain"), r.log.size());
                     EXPECT_EQ(KV_OK, HelloStatus(r.frames.at(1)[0]));
                   }});

  cases.push_back(
      {"pending bound: a client that reads nothing is cut once its unsent bytes pass it",
       [](kvipc::DaemonOptions& o) { o.max_pending = 100; },
       {[](Record& r, uint64_t, auto& sink) {
         Join(sink, 1);
         Join(sink, 2);
         // Stalled after joining, so that the status answers are what fills the backlog.
         r.stalled.insert(1);
         std::string status = Frame(kvipc::kDaemonTarget, kvipc::EncodeControl(kvipc::kOpStatus));
         for (int i = 0; i < 10; ++i) Bytes(sink, 1, status);
         Bytes(sink, 2, status);
       }},
       [](const Record& r, const std::string& err) {
         size_t cut = IndexOf(r.log, "close 1");
         ASSERT_LT(cut, r.log.size());
         // The entry just before the cut must be a send to the same peer: no other step comes
         // between the answer that passes the bound and the close.
         EXPECT_EQ("send 1", r.log[cut - 1]) << "cut at the first answer past the bound";
         EXPECT_NE(std::string::npos, err.find("does not read its replies"));
         EXPECT_EQ(2u, r.frames.at(2).size()) << "the other is served";
       }});

  cases.push_back({"the whole daemon's bound: the client holding the most goes first",
                   [](kvipc::DaemonOptions& o) { o.max_pending_total = 600; },
                   {[](Record& r, uint64_t, auto& sink) {
                     Join(sink, 1);
                     Join(sink, 2);
                     // Peer 1 has the lower number and asks first, but with two answers waiting
                     // against six. Peer 2 going first can then be due to size alone.
                     r.stalled = {1, 2};
                     std::string status =
                         Frame(kvipc::kDaemonTarget, kvipc::EncodeControl(kvipc::kOpStatus));
                     for (int i = 0; i < 2; ++i) Bytes(sink, 1, status);
                     for (int i = 0; i < 6; ++i) Bytes(sink, 2, status);
                   }},
                   [](const Record& r, const std::string& err) {
                     size_t cut2 = IndexOf(r.log, "close 2");
                     ASSERT_LT(cut2, r.log.size());
                     EXPECT_LT(cut2, IndexOf(r.log, "close 1")) << "1 goes only at the stop";
                     EXPECT_NE(std::string::npos, err.find("past the bound of 600"));
                   }});

  cases.push_back(
      {"the whole daemon's bound counts the events subscribers that do not read are behind "
       "with, once",
       [](kvipc::DaemonOptions& o) { o.max_pending_total = 2048; },
       {[](Record& r, uint64_t, auto& sink) {
          // Set before they join, so even their hello answers stay unsent and neither has an entry
          // in `frames`.
          r.stalled = {1, 2};
          for (uint32_t id : {1, 2, 3}) Join(sink, id);
          for (uint32_t id : {1, 2}) Bytes(sink, id, LockFrame(kvipc::kLockSubscribe, 0, ""));
        },
        [](Record&, uint64_t, auto& sink) {
          // Each pair's events name the lock: far past the bound, which no client's
          // own answers come near.
          const std::string name(100, 'n');
          std::string pairs;
          // Even with the name counted once per pair, 200 names of 100 bytes make 20'000 bytes
          // against a bound of 2048. Peer 3 reads its answers, so its own unsent count stays zero.
          for (int i = 0; i < 200; ++i)
            pairs +=
                LockFrame(kvipc::kLockAcquire, 0, name) + LockFrame(kvipc::kLockRelease, 0, name);
          Bytes(sink, 3, pairs);
        },
        [](Record&, uint64_t, auto&) {}},
       [](const Record& r, const std::string& err) {
         EXPECT_NE(std::string::npos, err.find("past the bound of 2048")) << err;
         // Either subscriber may be the first to go, as both are equally far behind.
         size_t first = std::min(IndexOf(r.log, "close 1"), IndexOf(r.log, "close 2"));
         ASSERT_LT(first, r.log.size()) << "no subscriber was cut";
         EXPECT_LT(first, IndexOf(r.log, "close 3")) << "a subscriber goes first";
         // 200 pairs are 400 requests with an answer each; the one taken off is the hello answer.
         EXPECT_EQ(400u, r.frames.at(3).size() - 1) << "the locker is served throughout";
       }});

  cases.push_back({"reaping: modules hear of a gone client before its connection closes",
                   nullptr,
                   {[](Record&, uint64_t, auto& sink) {
                      Join(sink, 1);
                      Join(sink, 2);
                      // Peer 1 gets the free lock. Peer 2 then waits for it and hears nothing
                      // until peer 1 is gone, which is why it has just two payloads in the end.
                      Bytes(sink, 1, LockFrame(kvipc::kLockAcquire, kvipc::kLockWait, "x"));
                      Bytes(sink, 2, LockFrame(kvipc::kLockAcquire, kvipc::kLockWait, "x"));
                    },
                    [](Record&, uint64_t, auto& sink) { Gone(sink, 1); }},
                   [](const Record& r, const std::string&) {
                     const auto& two = r.frames.at(2);
                     ASSERT_EQ(2u, two.size()) << "hello answer and the grant";
                     EXPECT_EQ(KV_LOCK_ABANDONED, LockStatus(two[1]));
                     size_t close1 = IndexOf(r.log, "close 1");
                     size_t grant = 0;
                     // Runs to the end of the log to find the last send to peer 2, the grant; the
                     // first one was its hello answer.
                     for (size_t i = 0; i < r.log.size(); ++i)
                       if (r.log[i] == "send 2") grant = i;
                     EXPECT_LT(grant, close1);
                   }});

  cases.push_back(
      {"accepting paused: logged once per episode, resumed when a client leaves or in time",
       nullptr,
       {[](Record&, uint64_t, auto& sink) {
          Join(sink, 1);
          IoEvent e{IoEvent::kAcceptFailed};
          // Being out of descriptors is what pauses accepting. The later failures in this case
          // leave the flag unset.
          e.out_of_descriptors = true;
          e.why = "accept: Too many open files (24)";
          sink(e);
        },
        [](Record& r, uint64_t deadline, auto& sink) {
          EXPECT_FALSE(r.accepting);
          EXPECT_EQ(r.now + 250, deadline) << "tried again in a while at the latest";
          Gone(sink, 1);
          // Checked within the same turn: the core resumes while it handles the leaving, not at
          // the next Wait.
          EXPECT_TRUE(r.accepting) << "a descriptor came free";
          IoEvent e{IoEvent::kAcceptFailed};
          e.why = "accept: Too many open files (24)";
          sink(e);  // the same episode
        },
        Sleep,
        [](Record& r, uint64_t, auto& sink) {
          EXPECT_TRUE(r.accepting);
          // Two lines are expected for three failures: the first is logged, the second falls in
          // the same episode, and this successful connection ends it, so the third is logged
          // again.
          Join(sink, 2);  // the episode is over
          IoEvent e{IoEvent::kAcceptFailed};
          e.why = "accept: Too many open files (24)";
          sink(e);
        }},
       [](const Record&, const std::string& err) {
         size_t lines = 0;
         for (size_t at = err.find("cannot take new connections"); at != std::string::npos;
              at = err.find("cannot take new connections", at + 1))
           ++lines;
         EXPECT_EQ(2u, lines) << err;
       }});

  cases.push_back(
      {"fan-out: answers first, events to a bounded number of subscribers per turn, never "
       "behind a later answer",
       [](kvipc::DaemonOptions& o) { o.fanout_per_turn = 2; },
       {[](Record&, uint64_t, auto& sink) {
          for (uint32_t id = 1; id <= 5; ++id) {
            Join(sink, id);
            Bytes(sink, id, LockFrame(kvipc::kLockSubscribe, 0, ""));
          }
          Join(sink, 6);
        },
        [](Record& r, uint64_t, auto& sink) {
          // Marks the log where a turn begins; the sends up to the next mark were made because of
          // this turn.
          r.log.push_back("turn");
          Bytes(sink, 6, LockFrame(kvipc::kLockAcquire, 0, "y"));
        },
        [](Record& r, uint64_t deadline, auto& sink) {
          EXPECT_EQ(r.now, deadline) << "more to fan out: no waiting";
          r.log.push_back("turn");
          // A subscriber whose turn has not come asks something: its events first.
          for (uint32_t id = 1; id <= 5; ++id) {
            // Two payloads mean that the events have not reached this subscriber yet; a third
            // would be the events. With two served per turn, three of the five are still behind
            // here.
            if (r.frames[id].size() != 2) continue;  // hello and subscribe answers only
            r.log.push_back("ping from " + std::to_string(id));
            Bytes(sink, id, LockFrame(kvipc::kLockPing, 0, ""));
            break;
          }
        },
        [](Record& r, uint64_t, auto&) { r.log.push_back("turn"); }},
       [](const Record& r, const std::string&) {
         // Exactly one each, so the subscriber that got its events early, because it asked, is not
         // sent them again when its place in the fan-out comes.
         for (uint32_t id = 1; id <= 5; ++id) EXPECT_EQ(1u, EventCount(r.frames.at(id))) << id;
         // The grant went out before any event; two subscribers per turn.
         size_t turn = IndexOf(r.log, "turn");
         EXPECT_EQ("send 6", r.log[turn + 1]);
         int sends_before_next_turn = 0;
         for (size_t i = turn + 2; i < r.log.size() && r.log[i] != "turn"; ++i)
           ++sends_before_next_turn;
         EXPECT_EQ(2, sends_before_next_turn);
         size_t ping = IndexOf(r.log, "ping from");
         ASSERT_LT(ping, r.log.size());
         // Skips the ten characters of "ping from " to read back which subscriber asked.
         const auto& asker = r.frames.at(uint32_t(std::stoul(r.log[ping].substr(10))));
         ASSERT_EQ(4u, asker.size());  // hello, subscribe, events, ping
         EXPECT_EQ(kvipc::kLockEvents, uint8_t(asker[2][0]));
         EXPECT_EQ(kvipc::kLockPing, uint8_t(asker[3][0]));
       }});

  cases.push_back({"a ping is answered behind the events made in its own turn",
                   nullptr,
                   {[](Record&, uint64_t, auto& sink) {
                      Join(sink, 1);
                      Bytes(sink, 1, LockFrame(kvipc::kLockSubscribe, 0, ""));
                      Join(sink, 2);
                    },
                    // One turn, as a completion port may give it: a grant, then the ping.
                    [](Record&, uint64_t, auto& sink) {
                      Bytes(sink, 2, LockFrame(kvipc::kLockAcquire, 0, "y"));
                      // Peer 1's events from the grant are still waiting to go out when its ping
                      // is read. The answer must not overtake them, or a ping could not tell a
                      // subscriber that it has seen all that came before.
                      Bytes(sink, 1, LockFrame(kvipc::kLockPing, 0, ""));
                    },
                    [](Record&, uint64_t, auto&) {}},
                   [](const Record& r, const std::string&) {
                     const auto& asker = r.frames.at(1);
                     ASSERT_EQ(4u, asker.size());  // hello, subscribe, events, ping
                     EXPECT_EQ(kvipc::kLockEvents, uint8_t(asker[2][0]))
                         << "the ping's answer came first";
                     EXPECT_EQ(kvipc::kLockPing, uint8_t(asker[3][0]));
                   }});

  cases.push_back({"reads are bounded per connection and turn",
                   nullptr,
                   {[](Record&, uint64_t, auto&) {}},
                   [](const Record& r, const std::string&) {
                     // Two Waits are checked: the one that plays the empty turn and the one that
                     // ends the script.
                     for (size_t b : r.budgets) EXPECT_EQ(256u * 1024, b);
                   }});

  // Each case gets its own Record, directory and daemon, and a failed ASSERT leaves just that
  // case's function, so the rest still run.
  for (const Case& c : cases) RunCase(c);
}

}  // namespace
