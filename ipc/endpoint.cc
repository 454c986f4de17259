// The parts of finding the endpoint and the daemon that are the same everywhere.

#include "endpoint.h"

#include <cstdlib>

namespace kvipc {
namespace {

// An environment setting's value; empty when it is not set.
std::string Setting(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::string ChosenPlace(const std::string& socket_path) {
  return socket_path.empty() ? Setting(kSocketEnv) : socket_path;
}

std::string DaemonExecutable() {
  std::string set = Setting(kDaemonEnv);
  return set.empty() ? ExecutableDir() + kDaemonBesideClients : set;
}

}  // namespace kvipc
