// The parts of finding the endpoint and the daemon that are the same everywhere.

#include "endpoint.h"

#include <cstdlib>
#include <filesystem>

namespace kvipc {
namespace {

// An environment setting's value; empty when it is not set.
std::string Setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

bool Exists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace

std::string ChosenPlace(const std::string& socket_path) {
  return socket_path.empty() ? Setting(kSocketEnv) : socket_path;
}

std::string DaemonExecutable() {
  std::string set = Setting(kDaemonEnv);
  if (!set.empty()) return set;
  std::string beside = ExecutableDir() + kDaemonBesideClients;
  if (Exists(beside)) return beside;
  std::string installed = CodeDir() + KV_DAEMON_FROM_LIBRARY;
  return Exists(installed) ? installed : beside;
}

std::string DefaultModuleDir() {
  std::string beside = ExecutableDir() + "/modules";
  if (Exists(beside)) return beside;
  std::string installed = ExecutableDir() + KV_MODULES_FROM_DAEMON;
  return Exists(installed) ? installed : beside;
}

}  // namespace kvipc
