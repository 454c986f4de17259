#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

#include "kv_status.h"
#include "os_error.h"

namespace {

// The values are a contract with callers and logs: pin each one here, apart from
// the list, so a renumbering shows up as a failure.
TEST(StatusTest, ValuesArePinned) {
  const struct {
    kvStatus value;
    uint32_t pinned;
    const char* name;
  } cases[] = {
      {KV_OK, 0x00000000u, "KV_OK"},
      {KV_LOCK_ABANDONED, 0x00460001u, "KV_LOCK_ABANDONED"},
      {KV_ERROR_INVALID_ARG, 0x80460002u, "KV_ERROR_INVALID_ARG"},
      {KV_ERROR_OUT_OF_MEMORY, 0x80460003u, "KV_ERROR_OUT_OF_MEMORY"},
      {KV_ERROR_WRONG_THREAD, 0x80460004u, "KV_ERROR_WRONG_THREAD"},
      {KV_ERROR_NO_FILE, 0x80460005u, "KV_ERROR_NO_FILE"},
      {KV_ERROR_FILE_REFUSED, 0x80460006u, "KV_ERROR_FILE_REFUSED"},
      {KV_ERROR_FILE_IO, 0x80460007u, "KV_ERROR_FILE_IO"},
      {KV_ERROR_NOT_INITIALIZED, 0x80460010u, "KV_ERROR_NOT_INITIALIZED"},
      {KV_ERROR_NO_SUCH_CONTRACT, 0x80460011u, "KV_ERROR_NO_SUCH_CONTRACT"},
      {KV_ERROR_NO_INTERFACE, 0x80460012u, "KV_ERROR_NO_INTERFACE"},
      {KV_ERROR_NOT_AVAILABLE, 0x80460013u, "KV_ERROR_NOT_AVAILABLE"},
      {DV_ERROR_NO_PROCESS, 0x80460020u, "DV_ERROR_NO_PROCESS"},
      {DV_ERROR_WAIT_FAILED, 0x80460021u, "DV_ERROR_WAIT_FAILED"},
      {DV_ERROR_NO_THREAD, 0x80460022u, "DV_ERROR_NO_THREAD"},
      {IPC_ERROR_NO_DAEMON, 0x80460030u, "IPC_ERROR_NO_DAEMON"},
      {IPC_ERROR_DISCONNECTED, 0x80460031u, "IPC_ERROR_DISCONNECTED"},
      {IPC_ERROR_TIMEOUT, 0x80460032u, "IPC_ERROR_TIMEOUT"},
      {IPC_ERROR_PROTOCOL, 0x80460033u, "IPC_ERROR_PROTOCOL"},
      {IPC_ERROR_VERSION, 0x80460034u, "IPC_ERROR_VERSION"},
      {IPC_ERROR_TOO_LARGE, 0x80460035u, "IPC_ERROR_TOO_LARGE"},
      {IPC_ERROR_NO_TARGET, 0x80460036u, "IPC_ERROR_NO_TARGET"},
      {IPC_ERROR_NO_CLIENT, 0x80460037u, "IPC_ERROR_NO_CLIENT"},
      {IPC_ERROR_CONNECTION_LIMIT, 0x80460038u, "IPC_ERROR_CONNECTION_LIMIT"},
      {IPC_ERROR_INSECURE_PATH, 0x80460039u, "IPC_ERROR_INSECURE_PATH"},
      {IPC_ERROR_PEER, 0x8046003Au, "IPC_ERROR_PEER"},
      {IPC_ERROR_ENDPOINT, 0x8046003Bu, "IPC_ERROR_ENDPOINT"},
      {IPC_ERROR_BAD_MODULE, 0x8046003Cu, "IPC_ERROR_BAD_MODULE"},
      {LOCK_ERROR_BUSY, 0x80460040u, "LOCK_ERROR_BUSY"},
      {LOCK_ERROR_NOT_OWNER, 0x80460041u, "LOCK_ERROR_NOT_OWNER"},
      {LOCK_ERROR_ALREADY_HELD, 0x80460042u, "LOCK_ERROR_ALREADY_HELD"},
      {LOCK_ERROR_BAD_NAME, 0x80460043u, "LOCK_ERROR_BAD_NAME"},
      {LOCK_ERROR_NOT_WAITING, 0x80460044u, "LOCK_ERROR_NOT_WAITING"},
      {LOCK_ERROR_TOO_MANY, 0x80460045u, "LOCK_ERROR_TOO_MANY"},
      {LOCK_ERROR_BAD_REQUEST, 0x80460046u, "LOCK_ERROR_BAD_REQUEST"},
      {LOCK_ERROR_LOST, 0x80460047u, "LOCK_ERROR_LOST"},
      {LOCK_ERROR_LOCKS_HELD, 0x80460048u, "LOCK_ERROR_LOCKS_HELD"},
      {LOCK_ERROR_NOT_KEPT, 0x80460049u, "LOCK_ERROR_NOT_KEPT"},
      {LOCK_ERROR_DEADLOCK, 0x8046004Au, "LOCK_ERROR_DEADLOCK"},
      {CLUSTER_ERROR_UNREACHABLE, 0x80460050u, "CLUSTER_ERROR_UNREACHABLE"},
      {CLUSTER_ERROR_LEASE_LOST, 0x80460051u, "CLUSTER_ERROR_LEASE_LOST"},
      {CLUSTER_ERROR_NO_LEADER, 0x80460052u, "CLUSTER_ERROR_NO_LEADER"},
      {CLUSTER_ERROR_NO_SPACE, 0x80460053u, "CLUSTER_ERROR_NO_SPACE"},
  };
  size_t listed = 0;
#define KV_STATUS(name, value, message) ++listed;
#include "kv_status_list.h"
#undef KV_STATUS
  EXPECT_EQ(listed, sizeof(cases) / sizeof(cases[0])) << "a listed code is not pinned here";
  std::set<kvStatus> seen;
  for (const auto& c : cases) {
    EXPECT_EQ(c.pinned, c.value) << c.name;
    EXPECT_STREQ(c.name, KV_StatusName(c.value));
    EXPECT_STRNE("unknown status", KV_StatusMessage(c.value)) << c.name;
    EXPECT_TRUE(seen.insert(c.value).second) << "duplicate value " << c.name;
    bool is_error = std::string(c.name).find("ERROR") != std::string::npos;
    EXPECT_EQ(is_error, KV_FAILED(c.value)) << c.name;
  }
  EXPECT_EQ(nullptr, KV_StatusName(0x80461234u));
  EXPECT_STREQ("unknown status", KV_StatusMessage(0x80461234u));
}

}  // namespace

namespace {

// A reason names the system's error in words and by number, on either platform.
TEST(OsErrorTextTest, WordsAndNumber) {
#ifdef _WIN32
  const uint32_t code = 2;  // ERROR_FILE_NOT_FOUND
#else
  const uint32_t code = ENOENT;
#endif
  std::string text = kvipc::OsErrorText(code);
  EXPECT_NE(std::string::npos, text.find("(" + std::to_string(code) + ")")) << text;
  // With a one-digit code such as 2 the text must be longer than 4 characters. A space and "(2)"
  // already take 4, so a longer text has words as well.
  EXPECT_GT(text.size(), std::to_string(code).size() + 3) << "no words: " << text;
  // Windows ends its system messages with a line break, which must not reach the text.
  EXPECT_EQ(std::string::npos, text.find('\n')) << text;
  // The number must appear for a code like 65535 too, whatever words the system has for it.
  EXPECT_NE(std::string::npos, kvipc::OsErrorText(0xFFFFu).find("(65535)"));
}

}  // namespace
