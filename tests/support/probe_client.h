#ifndef TESTS_SUPPORT_PROBE_CLIENT_H_
#define TESTS_SUPPORT_PROBE_CLIENT_H_

// Talking to the test plug-in tests/modules/probe_module.cc.

#include <cstring>
#include <string>

#include "connection.h"
#include "daemon.h"
#include "test_support.h"

namespace kvtest {

constexpr uint8_t kProbeTail[8] = {0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22};
constexpr kvID kProbeTarget = kvID::Make(0x0BADF00D, 0x1234, 0x5678, kProbeTail);

inline std::string ProbeModule(int kind) {
  return std::string(KV_TEST_MODULE_DIR) + "/probe_" + std::to_string(kind) + kModuleSuffix;
}

// Daemon options with the working probe module and no plug-in folder.
inline kvipc::DaemonOptions WithProbe() {
  kvipc::DaemonOptions o;
  o.load_module_dir = false;
  o.extra_modules = {ProbeModule(1)};
  return o;
}

// Sends text (with its zero) to a target and returns the reply's text.
inline std::string Ask(kvipc::Connection& c, const kvID& target, const std::string& text) {
  if (KV_FAILED(c.Send(target, text.c_str(), uint32_t(text.size() + 1)))) return "send failed";
  kvipc::FrameView f;
  kvStatus s = c.Receive(kvipc::DeadlineIn(kWaitBound), &f);
  if (KV_FAILED(s)) return "error " + std::to_string(s);
  return std::string(reinterpret_cast<const char*>(f.payload),
                     strnlen(reinterpret_cast<const char*>(f.payload), f.payload_len));
}

}  // namespace kvtest

#endif  // TESTS_SUPPORT_PROBE_CLIENT_H_
