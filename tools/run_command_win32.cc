#include <windows.h>

#include "drovane.h"
#include "run_command.h"
#include "why.h"

namespace kvipc {
namespace {

// The console gives Ctrl-C and Ctrl-Break to the command as well: the caller
// stays to give its lock back once the command has ended.
BOOL WINAPI Outlive(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

kvStatus RunCommand(char* const* argv, const std::vector<std::pair<std::string, std::string>>& env,
                    int* exit_status, std::string* why) {
  for (const auto& [name, value] : env) SetEnvironmentVariableA(name.c_str(), value.c_str());
  // Find the program as a shell would (PATH, ".exe"); Drovane starts it as named.
  char found[MAX_PATH];
  if (SearchPathA(nullptr, argv[0], ".exe", sizeof(found), found, nullptr) == 0) {
    SetWhy(why, std::string(argv[0]) + ": not found");
    return DV_ERROR_NO_PROCESS;
  }
  SetConsoleCtrlHandler(Outlive, TRUE);
  DVProcess* p = DV_CreateProcess(found, argv, nullptr, nullptr);
  int32_t code = 0;
  kvStatus status = KV_OK;
  if (p == nullptr) {
    SetWhy(why, std::string(argv[0]) + ": cannot be started");
    status = DV_ERROR_NO_PROCESS;
  } else if (KV_FAILED(DV_WaitProcess(p, &code))) {
    SetWhy(why, std::string("waiting for ") + argv[0] + " failed");
    status = DV_ERROR_WAIT_FAILED;
  } else {
    *exit_status = code;
  }
  SetConsoleCtrlHandler(Outlive, FALSE);
  return status;
}

}  // namespace kvipc
