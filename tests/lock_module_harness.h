#ifndef TESTS_LOCK_MODULE_HARNESS_H_
#define TESTS_LOCK_MODULE_HARNESS_H_

// The lock module in process, through its real entry points, behind a table of
// clients kept here in place of the daemon's: what each client is sent, and the
// daemon's log. One module at a time (it is the daemon's one instance).

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ipc_module.h"
#include "lock_module.h"
#include "lock_protocol.h"

namespace kvtest {

// What the module sent, per client, as the fake daemon table received it.
extern std::map<uintptr_t, std::deque<std::string>> gOutbox;
extern std::set<uintptr_t> gConnected;
extern std::vector<std::string> gLog;
// Every client the module sent to, in the order it sent; and what runs as each
// message is sent (before the module goes on), when set.
extern std::vector<uintptr_t> gSentTo;
extern std::function<void(uintptr_t)> gOnSend;
// The descriptor the module last passed with an answer (POSIX; null on Windows).
extern std::shared_ptr<const int> gPassed;

inline ClientHandle H(uintptr_t c) {
  return reinterpret_cast<ClientHandle>(c);
}

// The grant an answer carries.
kvipc::LockGrant GrantIn(const std::string& answer);

// The lock module behind the fake daemon table, and what its clients say and hear.
class ModuleUnderTest {
 public:
  explicit ModuleUnderTest(const kvipc::LockModuleOptions& options = {});
  ~ModuleUnderTest();

  void Up(uintptr_t c);
  void Down(uintptr_t c);
  void Send(uintptr_t c, kvipc::LockOp op, uint8_t flags, const std::string& name) {
    SendRaw(c, kvipc::EncodeLockRequest(op, flags, name));
  }
  void SendRaw(uintptr_t c, const std::string& req);
  // The one answer c must have got now, and nothing after it.
  void ExpectAnswer(uintptr_t c, uint8_t op, kvStatus status, const char* what);
  // c asks for name, must be granted it at once, and gets back the grant (empty,
  // with a failure recorded, when it was not).
  kvipc::LockGrant Acquired(uintptr_t c, const std::string& name);
  // The end of a dispatch turn (the grace's end, the journal's writes).
  void EndTurn();

 protected:
  DaemonMethods methods_{};
  const ModuleMethods* module_ = nullptr;
};

}  // namespace kvtest

#endif  // TESTS_LOCK_MODULE_HARNESS_H_
