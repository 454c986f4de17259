/*
 * Runs the lock module inside the test process over a fake transport: what the module sends is
 * queued per client, and tests pop the answers in order. The constructor hands over the fake
 * methods and the options before init; after that, each call goes straight into the module on the
 * caller's thread. The queues, log and hooks are globals shared by every harness, so two must not
 * be alive at once.
 */
#include "lock_module_harness.h"

#include "wire.h"

namespace kvtest {

using namespace kvipc;

std::map<uintptr_t, std::deque<std::string>> gOutbox;
std::set<uintptr_t> gConnected;
std::vector<std::string> gLog;
std::vector<uintptr_t> gSentTo;
std::function<void(uintptr_t)> gOnSend;
std::shared_ptr<const int> gPassed;

namespace {

// A client not in gConnected gets IPC_ERROR_NO_CLIENT, with nothing queued or noted. The hook runs
// last, so it already finds the message in gOutbox.
kvStatus FakeSend(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  uintptr_t c = reinterpret_cast<uintptr_t>(client);
  if (!gConnected.count(c)) return IPC_ERROR_NO_CLIENT;
  gOutbox[c].emplace_back(static_cast<const char*>(data), len);
  gSentTo.push_back(c);
  if (gOnSend) gOnSend(c);
  return KV_OK;
}
kvStatus FakeInfo(ClientHandle client, IPCClientInfo* info) {
  *info = {};
  // Client 2, for example, reports clientId 2 and processId 1002.
  info->clientId = uint32_t(reinterpret_cast<uintptr_t>(client));
  info->processId = 1000 + info->clientId;
  return KV_OK;
}
void FakeLog(const char* line) {
  gLog.push_back(line);
}

}  // namespace

LockGrant GrantIn(const std::string& answer) {
  LockGrant g;
  EXPECT_TRUE(DecodeLockGrant(reinterpret_cast<const uint8_t*>(answer.data()), answer.size(), &g));
  return g;
}

ModuleUnderTest::ModuleUnderTest(const LockModuleOptions& options) {
  methods_.version = kIPCMethodsVersion;
  methods_.SendMsg = FakeSend;
  methods_.GetClientInfo = FakeInfo;
  methods_.LogMessage = FakeLog;
  const ModuleEntry* entries = nullptr;
  LockModule_GetModules(&methods_, &entries);
  LockModuleOptions with_send = options;
  with_send.send_with_descriptor = [](ClientHandle client, const kvID* target, const void* data,
                                      uint32_t len, std::shared_ptr<const int> descriptor) {
    // Kept before the send and even if that fails, so the hook can already look at it.
    gPassed = std::move(descriptor);
    return FakeSend(client, target, data, len);
  };
  LockModule_Configure(with_send);
  module_ = entries[0].methods;
  module_->init();
}

ModuleUnderTest::~ModuleUnderTest() {
  // Shut down before the clearing, so that anything sent or logged on the way out is cleared too.
  module_->shutdown();
  gOutbox.clear();
  gConnected.clear();
  gLog.clear();
  gSentTo.clear();
  gOnSend = nullptr;
  gPassed.reset();
}

void ModuleUnderTest::Up(uintptr_t c) {
  // Connected first, so that a send from within clientUp is accepted.
  gConnected.insert(c);
  module_->clientUp(H(c));
}

void ModuleUnderTest::Down(uintptr_t c) {
  // Gone before the module hears of it: sends to this client during clientDown fail, while those
  // to others, such as waiters, are still queued.
  gConnected.erase(c);
  gOutbox.erase(c);
  module_->clientDown(H(c));
}

void ModuleUnderTest::SendRaw(uintptr_t c, const std::string& req) {
  module_->handleMsg(H(c), &kLockServiceTarget, req.data(), uint32_t(req.size()));
}

void ModuleUnderTest::ExpectAnswer(uintptr_t c, uint8_t op, kvStatus status, const char* what) {
  auto& box = gOutbox[c];
  ASSERT_FALSE(box.empty()) << what << ": client " << c << " got no answer";
  LockReply reply;
  ASSERT_TRUE(DecodeLockReply(reinterpret_cast<const uint8_t*>(box.front().data()),
                              box.front().size(), &reply));
  EXPECT_EQ(op, reply.op) << what << ": client " << c;
  EXPECT_EQ(status, reply.status) << what << ": client " << c;
  // Popped even on a wrong op or status, but an answer that does not decode stays in front.
  box.pop_front();
}

kvipc::LockGrant ModuleUnderTest::Acquired(uintptr_t c, const std::string& name) {
  Send(c, kLockAcquire, 0, name);
  if (gOutbox[c].empty()) {
    ADD_FAILURE() << name << ": client " << c << " got no answer";
    return {};
  }
  // Read before ExpectAnswer pops the answer.
  kvipc::LockGrant grant = GrantIn(gOutbox[c].front());
  ExpectAnswer(c, kLockAcquire, KV_OK, name.c_str());
  return grant;
}

void ModuleUnderTest::EndTurn() {
  std::vector<std::string> events;
  std::vector<ClientHandle> subscribers;
  LockModule_EndTurn(&events, &subscribers);
  LockModule_AnswerPings();
}

}  // namespace kvtest
