#include <fstream>

#include "process_name.h"

namespace kvipc {

std::string ProcessName(uint32_t pid) {
  // The kernel's name of the program (at most 15 bytes), as ps and lslocks show.
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace kvipc
