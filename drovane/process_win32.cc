#include <windows.h>

#include <cstring>
#include <memory>
#include <new>

#include "command_line.h"
#include "drovane.h"

struct DVProcess {
  HANDLE process;
};

namespace {

// Every buffer is allocated without throwing: this call says it failed by
// returning null, also when memory runs out.
std::unique_ptr<char[]> NewChars(size_t n) {
  return std::unique_ptr<char[]>(new (std::nothrow) char[n]);
}

// "./Tarnwick" names Tarnwick.exe in the current folder.
std::unique_ptr<char[]> ProgramFile(const char* path) {
  size_t len = strlen(path);
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  bool add_exe = strchr(base, '.') == nullptr;
  std::unique_ptr<char[]> out = NewChars(len + (add_exe ? 4 : 0) + 1);
  if (out == nullptr) return nullptr;
  for (size_t i = 0; i < len; ++i) out[i] = path[i] == '/' ? '\\' : path[i];
  strcpy(out.get() + len, add_exe ? ".exe" : "");
  return out;
}

// The environment block: each entry with its zero, and one zero more.
std::unique_ptr<char[]> EnvironmentBlock(char* const* envp) {
  size_t len = 1;
  for (char* const* e = envp; *e != nullptr; ++e) len += strlen(*e) + 1;
  std::unique_ptr<char[]> out = NewChars(len);
  if (out == nullptr) return nullptr;
  char* p = out.get();
  for (char* const* e = envp; *e != nullptr; ++e) {
    size_t n = strlen(*e) + 1;
    memcpy(p, *e, n);
    p += n;
  }
  *p = '\0';
  return out;
}

// Inheritable copies of the caller's standard handles, for one child: the handles
// themselves keep their flags, so they are not opened to every child the process
// starts later. A standard handle that is missing or cannot be copied gives the
// child none.
struct StandardCopies {
  HANDLE std[3] = {nullptr, nullptr, nullptr};  // input, output, error
  HANDLE made[3];                               // each copy once
  int count = 0;

  StandardCopies() {
    const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    HANDLE self = GetCurrentProcess();
    for (int i = 0; i < 3; ++i) {
      HANDLE h = GetStdHandle(which[i]);
      if (h == nullptr || h == INVALID_HANDLE_VALUE) continue;
      for (int j = 0; j < i; ++j)
        if (GetStdHandle(which[j]) == h) std[i] = std[j];
      if (std[i] == nullptr &&
          DuplicateHandle(self, h, self, &std[i], 0, TRUE, DUPLICATE_SAME_ACCESS))
        made[count++] = std[i];
    }
  }
  ~StandardCopies() {
    for (int i = 0; i < count; ++i) CloseHandle(made[i]);
  }
};

}  // namespace

DVProcess* DV_CreateProcess(const char* path, char* const* argv, char* const* envp,
                            const DVProcessAttr* attributes) {
  if (path == nullptr || argv == nullptr || attributes != nullptr) return nullptr;
  size_t line_len = kvipc::WriteCommandLine(argv, nullptr);
  std::unique_ptr<char[]> line = NewChars(line_len + 1);
  std::unique_ptr<char[]> program = ProgramFile(path);
  std::unique_ptr<char[]> env = envp != nullptr ? EnvironmentBlock(envp) : nullptr;
  if (line == nullptr || program == nullptr || (envp != nullptr && env == nullptr)) return nullptr;
  kvipc::WriteCommandLine(argv, line.get());
  line[line_len] = '\0';

  // As on POSIX, where a descriptor without close-on-exec goes to the child, the
  // child inherits what is inheritable: the copies of the standard handles, and
  // what the caller made inheritable itself (a command of `ipcctl lock` passes on
  // the handle it was given). The runtime and the layer open every handle of
  // their own non-inheritable.
  StandardCopies copies;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = copies.std[0];
  si.hStdOutput = copies.std[1];
  si.hStdError = copies.std[2];
  PROCESS_INFORMATION pi{};
  bool ok = CreateProcessA(program.get(), line.get(), nullptr, nullptr, TRUE, 0, env.get(), nullptr,
                           &si, &pi);
  if (!ok) return nullptr;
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
