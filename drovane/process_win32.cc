#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "command_line.h"
#include "drovane.h"

struct DVProcess {
  HANDLE process;
};

namespace {

// "./Tarnwick" names Tarnwick.exe in the current folder.
std::string ProgramFile(const char* path) {
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  size_t slash = p.find_last_of('\\');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.find('.') == std::string::npos) p += ".exe";
  return p;
}

// The standard handles go to the child; nothing else the caller opened does, since
// the runtime and the layer open every handle non-inheritable.
void MakeStandardHandlesInheritable() {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(which);
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
      SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

DVProcess* DV_CreateProcess(const char* path, char* const* argv, char* const* envp,
                            const DVProcessAttr* attributes) {
  if (path == nullptr || argv == nullptr || attributes != nullptr) return nullptr;
  std::vector<std::string> args;
  for (char* const* a = argv; *a != nullptr; ++a) args.push_back(*a);
  std::string line = kvipc::CommandLine(args);
  std::string env;
  if (envp != nullptr) {
    for (char* const* e = envp; *e != nullptr; ++e) {
      env += *e;
      env += '\0';
    }
    env += '\0';
  }
  MakeStandardHandlesInheritable();
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  std::string program = ProgramFile(path);
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                      envp != nullptr ? env.data() : nullptr, nullptr, &si, &pi))
    return nullptr;
  CloseHandle(pi.hThread);
  auto* process = new (std::nothrow) DVProcess{pi.hProcess};
  if (process == nullptr) {
    CloseHandle(pi.hProcess);
    return nullptr;
  }
  return process;
}

kvStatus DV_WaitProcess(DVProcess* process, int32_t* exitCode) {
  if (process == nullptr) return DV_ERROR_NO_PROCESS;
  DWORD code = 0;
  bool ok = WaitForSingleObject(process->process, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process->process, &code);
  CloseHandle(process->process);
  delete process;
  if (!ok) return DV_ERROR_WAIT_FAILED;
  if (exitCode != nullptr) *exitCode = static_cast<int32_t>(code);
  return KV_OK;
}
