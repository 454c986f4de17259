// The lock module itself, in process through its real entry points, driven by long
// random sequences of the operations its clients make, and held after every step
// to the rules the model in model/ checks: one owner, grants in arrival order, the
// abandoned notice, nothing held or waited for by a client that has gone. A
// reference table kept here says what every answer must be.
//
// Seeds: fixed ones always; KV_LOCK_RANDOM_SEED and KV_LOCK_RANDOM_STEPS run one
// more (CI passes a fresh seed). A failure prints the seed and the sequence.

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ipc_module.h"
#include "lock_module.h"
#include "lock_protocol.h"
#include "wire.h"

namespace {

using namespace kvipc;

// What the module sent, per client, as the fake daemon table received it.
std::map<uintptr_t, std::deque<std::string>> gOutbox;
std::set<uintptr_t> gConnected;

kvStatus FakeSend(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  uintptr_t c = reinterpret_cast<uintptr_t>(client);
  if (!gConnected.count(c)) return IPC_ERROR_NO_CLIENT;
  gOutbox[c].emplace_back(static_cast<const char*>(data), len);
  return KV_OK;
}
kvStatus FakeInfo(ClientHandle client, IPCClientInfo* info) {
  *info = {};
  info->clientId = uint32_t(reinterpret_cast<uintptr_t>(client));
  info->processId = 1000 + info->clientId;
  return KV_OK;
}
void FakeLog(const char*) {}

ClientHandle H(uintptr_t c) {
  return reinterpret_cast<ClientHandle>(c);
}

// The reference: what the table must be after each step.
struct Reference {
  std::map<std::string, uintptr_t> owner;
  std::map<std::string, std::deque<uintptr_t>> line;
  std::set<std::string> marked;
};

// The lock module behind the fake daemon table, and what its clients say and hear.
class ModuleUnderTest {
 public:
  explicit ModuleUnderTest(const LockModuleOptions& options = {}) {
    methods_.version = kIPCMethodsVersion;
    methods_.SendMsg = FakeSend;
    methods_.GetClientInfo = FakeInfo;
    methods_.LogMessage = FakeLog;
    const ModuleEntry* entries = nullptr;
    LockModule_GetModules(&methods_, &entries);
    LockModule_Configure(options);
    module_ = entries[0].methods;
    module_->init();
  }
  ~ModuleUnderTest() {
    module_->shutdown();
    gOutbox.clear();
    gConnected.clear();
  }

  void Up(uintptr_t c) {
    gConnected.insert(c);
    module_->clientUp(H(c));
  }
  void Send(uintptr_t c, LockOp op, uint8_t flags, const std::string& name) {
    std::string req = EncodeLockRequest(op, flags, name);
    module_->handleMsg(H(c), &kLockServiceTarget, req.data(), uint32_t(req.size()));
  }
  // The one answer c must have got now, and nothing after it.
  void ExpectAnswer(uintptr_t c, uint8_t op, kvStatus status, const char* what) {
    auto& box = gOutbox[c];
    ASSERT_FALSE(box.empty()) << what << ": client " << c << " got no answer";
    LockReply reply;
    ASSERT_TRUE(DecodeLockReply(reinterpret_cast<const uint8_t*>(box.front().data()),
                                box.front().size(), &reply));
    EXPECT_EQ(op, reply.op) << what << ": client " << c;
    EXPECT_EQ(status, reply.status) << what << ": client " << c;
    box.pop_front();
  }

 protected:
  DaemonMethods methods_{};
  const ModuleMethods* module_ = nullptr;
};

class RandomRun : public ModuleUnderTest {
 public:
  RandomRun(uint64_t seed, int steps) : rng_(seed), seed_(seed), steps_(steps) {}

  void Run() {
    for (int step = 0; step < steps_ && !::testing::Test::HasFailure(); ++step) Step();
    if (::testing::Test::HasFailure())
      ADD_FAILURE() << "seed " << seed_ << "; the sequence:\n" << log_.str();
  }

 private:
  const char* Name() { return kNames[rng_() % 3]; }
  uintptr_t SomeClient() {
    if (gConnected.empty() || rng_() % 10 == 0) {
      uintptr_t c = next_++;
      Up(c);
      log_ << "up " << c << "\n";
      return c;
    }
    auto it = gConnected.begin();
    std::advance(it, rng_() % gConnected.size());
    return *it;
  }
  void ExpectSilence() {
    for (auto& [c, box] : gOutbox)
      EXPECT_TRUE(box.empty()) << "client " << c << " got an answer it should not";
  }
  bool Waits(uintptr_t c, const std::string& n) {
    const auto& l = ref_.line[n];
    return std::find(l.begin(), l.end(), c) != l.end();
  }
  // The lock passes from its owner: to the first in line (told abandoned when the
  // owner went away), or nobody, marked when abandoned.
  void PassOn(const std::string& n, bool abandoned) {
    ref_.owner.erase(n);
    auto& l = ref_.line[n];
    if (l.empty()) {
      if (abandoned) ref_.marked.insert(n);
      return;
    }
    uintptr_t next = l.front();
    l.pop_front();
    ref_.owner[n] = next;
    ExpectAnswer(next, kLockAcquire, abandoned ? KV_LOCK_ABANDONED : KV_OK, "hand-over");
  }

  void Step() {
    uintptr_t c = SomeClient();
    std::string n = Name();
    bool owns = ref_.owner.count(n) && ref_.owner[n] == c;
    switch (rng_() % 6) {
      case 0:
      case 1: {  // acquire, waiting or not
        bool wait = rng_() % 2;
        log_ << "acquire " << c << " " << n << (wait ? " wait" : "") << "\n";
        Send(c, kLockAcquire, wait ? kLockWait : 0, n);
        if (owns || Waits(c, n)) {
          ExpectAnswer(c, kLockAcquire, LOCK_ERROR_ALREADY_HELD, "acquire again");
        } else if (!ref_.owner.count(n)) {
          ref_.owner[n] = c;
          ExpectAnswer(c, kLockAcquire, ref_.marked.erase(n) ? KV_LOCK_ABANDONED : KV_OK,
                       "acquire");
        } else if (!wait) {
          ExpectAnswer(c, kLockAcquire, LOCK_ERROR_BUSY, "acquire busy");
        } else {
          ref_.line[n].push_back(c);
        }
        break;
      }
      case 2:  // release: the owner's, answered once passed on, or a stray one refused
        log_ << "release " << c << " " << n << (owns ? "" : " (not the owner)") << "\n";
        Send(c, kLockRelease, 0, n);
        if (owns) PassOn(n, false);
        ExpectAnswer(c, kLockRelease, owns ? KV_OK : LOCK_ERROR_NOT_OWNER, "release");
        break;
      case 3:  // cancel a wait (a deadline passed), or one that is not there
        log_ << "cancel " << c << " " << n << "\n";
        Send(c, kLockCancel, 0, n);
        if (Waits(c, n)) {
          auto& l = ref_.line[n];
          l.erase(std::find(l.begin(), l.end(), c));
          ExpectAnswer(c, kLockCancel, KV_OK, "cancel");
        } else {
          ExpectAnswer(c, kLockCancel, LOCK_ERROR_NOT_WAITING, "cancel, not waiting");
        }
        break;
      case 4: {  // the client goes, holding and waiting as it does
        log_ << "down " << c << "\n";
        gConnected.erase(c);
        gOutbox.erase(c);
        for (auto& [name, l] : ref_.line) l.erase(std::remove(l.begin(), l.end(), c), l.end());
        std::vector<std::string> held;
        for (const auto& [name, o] : ref_.owner)
          if (o == c) held.push_back(name);
        module_->clientDown(H(c));
        for (const std::string& name : held) PassOn(name, true);
        break;
      }
      case 5:  // nothing but a look at the table
        break;
    }
    ExpectSilence();
    CheckList();
  }

  // The module's own list against the reference: owners and lines, in order.
  void CheckList() {
    uintptr_t observer = 0;  // an extra client, up only for the look
    Up(observer);
    Send(observer, kLockList, 0, "");
    std::vector<LockInfo> locks;
    for (const std::string& piece : gOutbox[observer]) {
      ASSERT_TRUE(DecodeLockList(reinterpret_cast<const uint8_t*>(piece.data()) + kReplyHeaderSize,
                                 piece.size() - kReplyHeaderSize, &locks));
    }
    gOutbox.erase(observer);
    module_->clientDown(H(observer));
    gConnected.erase(observer);
    ASSERT_EQ(ref_.owner.size(), locks.size()) << "locks held";
    for (const LockInfo& l : locks) {
      ASSERT_TRUE(ref_.owner.count(l.name)) << l.name << " is held by nobody";
      EXPECT_EQ(ref_.owner[l.name], l.holder.client_id) << l.name << ": the owner";
      EXPECT_TRUE(gConnected.count(l.holder.client_id)) << l.name << ": held by a gone client";
      std::vector<uintptr_t> line;
      for (const LockParty& w : l.waiters) line.push_back(w.client_id);
      EXPECT_EQ(std::vector<uintptr_t>(ref_.line[l.name].begin(), ref_.line[l.name].end()), line)
          << l.name << ": the line, in arrival order";
    }
    for (const auto& [name, line] : ref_.line) {
      if (!ref_.owner.count(name)) {
        EXPECT_TRUE(line.empty()) << name << ": free while waited for";
      }
    }
  }

  static constexpr const char* kNames[] = {"a", "b", "c"};
  std::mt19937_64 rng_;
  uint64_t seed_;
  int steps_;
  uintptr_t next_ = 1;
  Reference ref_;
  std::ostringstream log_;
};

TEST(LockTableTest, LocksPerClientAreBounded) {
  LockModuleOptions options;
  options.max_locks_per_client = 2;
  ModuleUnderTest m(options);
  m.Up(1);
  m.Up(2);
  m.Send(2, kLockAcquire, 0, "theirs");
  m.ExpectAnswer(2, kLockAcquire, KV_OK, "the other's lock");
  m.Send(1, kLockAcquire, 0, "a");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "first");
  m.Send(1, kLockAcquire, kLockWait, "theirs");  // a wait counts as well
  m.Send(1, kLockAcquire, 0, "b");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_TOO_MANY, "one past the bound");
  m.Send(1, kLockAcquire, 0, "a");
  m.ExpectAnswer(1, kLockAcquire, LOCK_ERROR_ALREADY_HELD, "what it holds, still said so");
  m.Send(1, kLockRelease, 0, "a");
  m.ExpectAnswer(1, kLockRelease, KV_OK, "release");
  m.Send(1, kLockAcquire, 0, "b");
  m.ExpectAnswer(1, kLockAcquire, KV_OK, "room again after a release");
}

TEST(LockTableRandomTest, FixedSeeds) {
  for (uint64_t seed : {1u, 2u, 3u, 42u, 1234567u}) {
    SCOPED_TRACE(seed);
    RandomRun(seed, 3000).Run();
  }
}

TEST(LockTableRandomTest, SeedFromTheEnvironment) {
  const char* seed = getenv("KV_LOCK_RANDOM_SEED");
  if (seed == nullptr) GTEST_SKIP() << "set KV_LOCK_RANDOM_SEED (and KV_LOCK_RANDOM_STEPS) to run";
  const char* steps = getenv("KV_LOCK_RANDOM_STEPS");
  printf("lock table random run: seed %s\n", seed);
  RandomRun(strtoull(seed, nullptr, 10), steps ? atoi(steps) : 100000).Run();
}

}  // namespace
