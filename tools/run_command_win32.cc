#include <windows.h>

#include "drovane.h"
#include "run_command.h"

namespace kvipc {

int RunCommand(char* const* argv, std::string* why) {
  // Find the program as a shell would (PATH, ".exe"); Drovane starts it as named.
  char found[MAX_PATH];
  if (SearchPathA(nullptr, argv[0], ".exe", sizeof(found), found, nullptr) == 0) {
    *why = std::string(argv[0]) + ": not found";
    return -1;
  }
  DVProcess* p = DV_CreateProcess(found, argv, nullptr, nullptr);
  if (p == nullptr) {
    *why = std::string(argv[0]) + ": cannot be started";
    return -1;
  }
  int32_t code = 0;
  if (KV_FAILED(DV_WaitProcess(p, &code))) {
    *why = std::string("waiting for ") + argv[0] + " failed";
    return -1;
  }
  return code;
}

}  // namespace kvipc
