// Vornet through a small fake daemon table: the real shared library, loaded the
// way the daemon loads it, with DaemonMethods entries that record what it asks.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipc_module.h"
#include "module_host.h"
#include "test_support.h"

namespace {

struct SentMsg {
  ClientHandle client;
  kvID target;
  std::string data;
};
// The table's entries are plain function pointers without a context argument, so the fakes record
// into a global. SetUp empties it for each test.
std::vector<SentMsg> gSent;

kvStatus FakeSendMsg(ClientHandle client, const kvID* target, const void* data, uint32_t len) {
  // The payload is copied by its length, not up to a zero, so a reply's terminating zero is kept
  // and the tests can compare all five bytes of "pong\0".
  gSent.push_back({client, *target, std::string(static_cast<const char*>(data), len)});
  return KV_OK;
}
// Ids differ from handles, so a line that shows the handle instead of the id the
// daemon gives is caught.
uint32_t FakeGetClientID(ClientHandle client) {
  // Client(0x1007) becomes id 7, the number the log lines must show.
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(client)) - 0x1000;
}

DaemonMethods MakeFakeTable() {
  // Value initialisation leaves the entries that are not set below null, so a module calling one
  // of them would crash the test.
  DaemonMethods m{};
  m.version = kIPCMethodsVersion;
  m.SendMsg = FakeSendMsg;
  m.GetClientID = FakeGetClientID;
  return m;
}

// The number only serves as an identity: the fakes compare or convert the handle and do not
// dereference it.
ClientHandle Client(uintptr_t id) {
  return reinterpret_cast<ClientHandle>(id);
}

std::string ModulePath() {
  return kvtest::BinDir() + "/modules/vornet" + kvtest::kModuleSuffix;
}

// Loads the library anew for each test and hands it the address of table_, which as a member
// outlives the calls made in the test body. entries_ and methods_ come from the library, so they
// are used only before TearDown closes it.
class VornetTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_EQ(KV_OK, kvipc::OpenSharedLibrary(ModulePath(), &lib_, &why)) << why;
    get_modules_ = reinterpret_cast<IPC_GetModulesFunc>(
        kvipc::FindSharedLibrarySymbol(lib_, kIPCGetModulesSymbol));
    ASSERT_NE(nullptr, get_modules_);
    ASSERT_EQ(1u, get_modules_(&table_, &entries_));
    methods_ = entries_[0].methods;
    gSent.clear();
  }
  void TearDown() override {
    // TearDown runs even when an ASSERT in SetUp has failed, and then there may be no library to
    // close.
    if (lib_ != nullptr) kvipc::CloseSharedLibrary(lib_);
  }

  void* lib_ = nullptr;
  IPC_GetModulesFunc get_modules_ = nullptr;
  DaemonMethods table_ = MakeFakeTable();
  const ModuleEntry* entries_ = nullptr;
  const ModuleMethods* methods_ = nullptr;
};

TEST_F(VornetTest, EntryHasTargetBytesAndVersion) {
  const uint8_t expected[16] = {0x6E, 0xFC, 0x28, 0xE6, 0xA7, 0xA6, 0xC7, 0x48,
                                0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
  EXPECT_EQ(0, memcmp(entries_[0].target.bytes, expected, 16));
  EXPECT_EQ(0x00010000u, methods_->version);
}

TEST_F(VornetTest, LogsEveryCallAndRepliesPongToTheSender) {
  // An id other than Vornet's own, so that a reply echoing the incoming target would fail the last
  // check.
  kvID other{};
  ASSERT_TRUE(KV_ParseID("{00000000-1111-2222-3333-444444444444}", &other));
  std::string out = kvtest::CaptureStdout([&] {
    methods_->init();
    methods_->clientUp(Client(0x1007));
    // Length 5 counts the terminating zero, which must not show up between the brackets.
    methods_->handleMsg(Client(0x1007), &other, "ping", 5);
    methods_->clientDown(Client(0x1007));
    methods_->shutdown();
  });
  EXPECT_EQ(
      "*** Vornet::Init\n"
      "*** Vornet::ClientUp [7]\n"
      "*** Vornet::HandleMsg [ping]\n"
      "*** Vornet::ClientDown [7]\n"
      "*** Vornet::Shutdown\n",
      out);
  ASSERT_EQ(1u, gSent.size());
  EXPECT_EQ(Client(0x1007), gSent[0].client);
  EXPECT_EQ(std::string("pong\0", 5), gSent[0].data);
  EXPECT_EQ(entries_[0].target, gSent[0].target) << "reply goes out under Vornet's own target";
}

TEST_F(VornetTest, PayloadShownUpToFirstZeroAndNeverPastLength) {
  // In the "abcdefgh" case only three bytes are announced though more follow, so a module that
  // looked for the zero alone would print all eight.
  const struct {
    const char* data;
    uint32_t len;
    const char* shown;
  } cases[] = {
      {"ping", 5, "ping"},     // with its zero
      {nullptr, 0, ""},        // no payload at all
      {"", 1, ""},             // just a zero
      {"abcdefgh", 3, "abc"},  // no zero within dataLen
      {"ab\0cd", 5, "ab"},     // zero in the middle
  };
  for (const auto& c : cases) {
    gSent.clear();
    std::string out = kvtest::CaptureStdout(
        [&] { methods_->handleMsg(Client(3), &entries_[0].target, c.data, c.len); });
    EXPECT_EQ(std::string("*** Vornet::HandleMsg [") + c.shown + "]\n", out) << c.len;
    // Even a null or empty payload must be answered with one pong.
    ASSERT_EQ(1u, gSent.size());
    EXPECT_EQ(std::string("pong\0", 5), gSent[0].data);
    EXPECT_EQ(Client(3), gSent[0].client);
  }
}

int gSecondTableSends = 0;
kvStatus SecondSendMsg(ClientHandle, const kvID*, const void*, uint32_t) {
  ++gSecondTableSends;
  return KV_OK;
}

// The module must use the table of the latest call: after the second one, a message handled
// through the old methods_ has to reach SecondSendMsg and leave gSent empty.
TEST_F(VornetTest, SecondCallStoresNewerTableAndHandsOutSameEntry) {
  DaemonMethods newer = MakeFakeTable();
  newer.SendMsg = SecondSendMsg;
  const ModuleEntry* again = nullptr;
  ASSERT_EQ(1u, get_modules_(&newer, &again));
  // The pointers themselves are compared, so an equal copy of the entry would not do.
  EXPECT_EQ(entries_, again);
  kvtest::CaptureStdout([&] { methods_->handleMsg(Client(1), &again->target, "x", 2); });
  EXPECT_EQ(1, gSecondTableSends);
  EXPECT_TRUE(gSent.empty()) << "the older table is no longer used";
}

}  // namespace
