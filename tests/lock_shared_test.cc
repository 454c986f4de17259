// Shared and exclusive locks through the real daemon over a real socket: readers
// together, a writer alone, strict arrival order between writers and readers, a
// holder's death told, and the modes the listing shows.

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_fixture.h"
#include "lock_client.h"
#include "test_support.h"

namespace {

using kvipc::LockMode;

// One step of a case, on the lock "L", by one of the clients A to E:
//   "A s" / "A x"     a shared / exclusive acquire without waiting: `status`
//   "A S" / "A X"     a shared / exclusive acquire that waits in line, in the
//                     background; the step ends once `status` (a count) stand
//                     in line
//   "A got"           A's waiting acquire has returned `status`
//   "A r"             A releases: `status`
//   "A dies"          A's connection ends without a release
//   "A gives up"      A's waiting acquire ends its connection while in line
//   "list ..."        the listing, holders then waiters: "A:s B:s | C:x D:s"
struct Step {
  std::string what;
  kvStatus status = KV_OK;
  std::string list = "";
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

class Table {
 public:
  explicit Table(const kvtest::InProcessDaemon& d) : d_(d), observer_(d.Session()) {}

  void Run(const Step& step) {
    SCOPED_TRACE(step.what);
    if (step.what.rfind("list", 0) == 0) {
      EXPECT_EQ(step.list, Listed());
      return;
    }
    std::istringstream in(step.what);
    std::string who, op;
    in >> who >> op;
    auto& session = sessions_[who];
    if (!session) {
      session = d_.Session();
      ASSERT_TRUE(session);
      ids_[session->connection().client_id()] = who;
    }
    if (op == "s" || op == "x") {
      EXPECT_EQ(step.status,
                session->Acquire("L", false, kvipc::kNoDeadline,
                                 op == "s" ? LockMode::kShared : LockMode::kExclusive));
    } else if (op == "S" || op == "X") {
      kvipc::LockSession* s = session.get();
      LockMode mode = op == "S" ? LockMode::kShared : LockMode::kExclusive;
      pending_[who] = std::async(
          std::launch::async, [s, mode] { return s->Acquire("L", true, kvtest::Within(), mode); });
      EXPECT_TRUE(kvtest::WaitForWaiters(*observer_, "L", size_t(step.status)))
          << "waiters: " << Listed();
    } else if (op == "got") {
      ASSERT_TRUE(pending_[who].valid());
      EXPECT_EQ(step.status, pending_[who].get());
    } else if (op == "r") {
      EXPECT_EQ(step.status, session->Release("L"));
    } else if (op == "dies" || op == "gives") {
      session->Close();
      if (pending_[who].valid()) pending_[who].get();
      // The daemon has seen it go once its listing no longer names it.
      const uint32_t id = session->connection().client_id();
      EXPECT_TRUE(kvtest::WaitUntil([&] { return Listed().find(who + ":") == std::string::npos; }))
          << Listed();
      ids_.erase(id);
    } else {
      FAIL() << "unknown step";
    }
  }

 private:
  std::string Party(const kvipc::LockParty& p) {
    auto it = ids_.find(p.client_id);
    return (it == ids_.end() ? std::string("?") : it->second) + (p.shared ? ":s" : ":x");
  }
  // The holders, in grant order, then the waiters, in arrival order.
  std::string Listed() {
    std::vector<kvipc::LockInfo> locks;
    if (KV_FAILED(observer_->List(&locks))) return "no list";
    std::string out;
    for (const auto& l : locks) {
      if (l.name != "L" || !l.held) continue;
      out = Party(l.holder);
      for (const auto& h : l.more_holders) out += " " + Party(h);
      if (!l.waiters.empty()) out += " |";
      for (const auto& w : l.waiters) out += " " + Party(w);
      // Every grant has a token of its own.
      std::set<uint64_t> tokens = {l.holder.token};
      for (const auto& h : l.more_holders) tokens.insert(h.token);
      EXPECT_EQ(l.more_holders.size() + 1, tokens.size()) << "tokens are per grant";
      EXPECT_EQ(0u, tokens.count(0)) << "a holder without a token";
    }
    return out;
  }

  const kvtest::InProcessDaemon& d_;
  std::unique_ptr<kvipc::LockSession> observer_;
  std::map<std::string, std::unique_ptr<kvipc::LockSession>> sessions_;
  std::map<std::string, std::future<kvStatus>> pending_;
  std::map<uint32_t, std::string> ids_;
};

const kvStatus kBusy = LOCK_ERROR_BUSY;
const kvStatus kGone = KV_LOCK_ABANDONED;

const Case kCases[] = {
    {"readers share, a writer is refused beside them",
     {{"A s"},
      {"B s"},
      {"C s"},
      {"list", KV_OK, "A:s B:s C:s"},
      {"D x", kBusy},
      {"A r"},
      {"B r"},
      {"D x", kBusy},
      {"C r"},
      {"D x"},
      {"list", KV_OK, "D:x"}}},
    {"a writer is alone",
     {{"A x"}, {"B s", kBusy}, {"C x", kBusy}, {"A s", LOCK_ERROR_ALREADY_HELD}, {"A r"}, {"B s"}}},
    {"a waiting writer is not passed by readers that came after it",
     {{"A s"},
      {"B X", 1},
      {"C s", kBusy},
      {"D S", 2},
      {"E S", 3},
      {"list", KV_OK, "A:s | B:x D:s E:s"},
      {"A r"},
      {"B got"},
      {"list", KV_OK, "B:x | D:s E:s"},
      {"B r"},
      {"D got"},
      {"E got"},
      {"list", KV_OK, "D:s E:s"}}},
    {"readers wait behind a writer in line, writers behind readers in line",
     {{"A x"},
      {"B S", 1},
      {"C S", 2},
      {"D X", 3},
      {"E S", 4},
      {"A r"},
      {"B got"},
      {"C got"},
      {"list", KV_OK, "B:s C:s | D:x E:s"},
      {"B r"},
      {"C r"},
      {"D got"},
      {"D r"},
      {"E got"}}},
    {"a writer that leaves the line lets the readers behind it join",
     {{"A s"}, {"B X", 1}, {"C S", 2}, {"B gives up"}, {"C got"}, {"list", KV_OK, "A:s C:s"}}},
    {"a shared holder's death is told to the next writer",
     {{"A s"},
      {"B s"},
      {"C X", 1},
      {"A dies"},
      {"list", KV_OK, "B:s | C:x"},
      {"B r"},
      {"C got", kGone},
      {"C r"},
      {"D x"}}},
    {"a shared holder's death is told to the next reader to join, once",
     {{"A s"}, {"B s"}, {"A dies"}, {"C s", kGone}, {"D s"}, {"list", KV_OK, "B:s C:s D:s"}}},
    {"a group granted after a death all hear it",
     {{"A x"}, {"B S", 1}, {"C S", 2}, {"A dies"}, {"B got", kGone}, {"C got", kGone}}},
    {"the last shared holder's death marks the free lock",
     {{"A s"}, {"A dies"}, {"list", KV_OK, ""}, {"B s", kGone}, {"B r"}, {"C x"}}},
};

TEST(LockSharedTest, ModesGrantInArrivalOrder) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    kvtest::InProcessDaemon d;
    ASSERT_TRUE(d.ok()) << d.why();
    Table table(d);
    for (const Step& step : c.steps) {
      table.Run(step);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Sessions that take uncontended locks through the shared table's words: a word
// holds one owner, so readers go through the daemon, and a word is never free
// while readers hold the lock.
TEST(LockSharedTest, ReadersAndTheFastPathKeepOneWriterAlone) {
  kvtest::InProcessDaemon d;
  ASSERT_TRUE(d.ok()) << d.why();
  auto fast = [&] {
    auto s = d.Session();
    EXPECT_EQ(KV_OK, s->UseFastPath());
    return s;
  };
  auto writer = fast(), reader = fast(), other = fast(), late = fast(), observer = d.Session();
  const auto shared = LockMode::kShared;
  ASSERT_EQ(KV_OK, writer->Acquire("F", false));
  EXPECT_EQ(LOCK_ERROR_BUSY, reader->Acquire("F", false, kvipc::kNoDeadline, shared));
  auto read = std::async(std::launch::async,
                         [&] { return reader->Acquire("F", true, kvtest::Within(), shared); });
  ASSERT_TRUE(kvtest::WaitForWaiters(*observer, "F", 1));
  ASSERT_EQ(KV_OK, writer->Release("F"));
  EXPECT_EQ(KV_OK, read.get());
  EXPECT_EQ(KV_OK, other->Acquire("F", false, kvipc::kNoDeadline, shared));
  EXPECT_EQ(LOCK_ERROR_BUSY, late->Acquire("F", false)) << "a writer beside readers";
  ASSERT_EQ(KV_OK, reader->Release("F"));
  EXPECT_EQ(LOCK_ERROR_BUSY, late->Acquire("F", false)) << "a writer beside a reader";
  ASSERT_EQ(KV_OK, other->Release("F"));
  EXPECT_EQ(KV_OK, late->Acquire("F", false));
  EXPECT_EQ(LOCK_ERROR_BUSY, reader->Acquire("F", false, kvipc::kNoDeadline, shared));
  EXPECT_EQ(KV_OK, late->Release("F"));
}

}  // namespace
