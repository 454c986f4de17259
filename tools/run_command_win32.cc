#include <windows.h>

#include <vector>

#include "command_line.h"
#include "os_error.h"
#include "run_command.h"
#include "why.h"

namespace kvipc {
namespace {

// The console gives Ctrl-C and Ctrl-Break to the command as well: the caller
// stays to give its lock back once the command has ended.
BOOL WINAPI Outlive(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// Inheritable copies of handles, closed when it goes: the originals stay as they
// are, so nothing the caller starts later inherits them.
class InheritableCopies {
 public:
  HANDLE Add(HANDLE h) {
    HANDLE copy = nullptr;
    if (h == nullptr || h == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
      return h;  // nothing to give, or a console's own: the child has its console anyway
    copies_.push_back(copy);
    return copy;
  }
  ~InheritableCopies() {
    for (HANDLE h : copies_) CloseHandle(h);
  }

 private:
  std::vector<HANDLE> copies_;
};

// Starts the command with the caller's standard handles, the one to inherit and
// `watch` (when not null); the copies it inherits from are gone again when this
// returns. 0, or the system's error code.
DWORD Start(const std::string& program, std::string* line, const RunOptions& options, HANDLE watch,
            PROCESS_INFORMATION* pi) {
  InheritableCopies copies;
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = copies.Add(GetStdHandle(STD_INPUT_HANDLE));
  si.hStdOutput = copies.Add(GetStdHandle(STD_OUTPUT_HANDLE));
  si.hStdError = copies.Add(GetStdHandle(STD_ERROR_HANDLE));
  if (options.inherit != -1) {
    HANDLE lock = copies.Add(reinterpret_cast<HANDLE>(options.inherit));
    SetEnvironmentVariableA(options.inherit_env.c_str(),
                            std::to_string(reinterpret_cast<uintptr_t>(lock)).c_str());
    if (watch != nullptr) copies.Add(watch);
  }
  if (CreateProcessA(program.empty() ? nullptr : program.c_str(), line->data(), nullptr, nullptr,
                     TRUE, 0, nullptr, nullptr, &si, pi))
    return 0;
  return GetLastError();
}

// Waits for the process to end while watching what options.watch gives: a read of
// no bytes completes once the pipe has bytes or has lost its other end, and takes
// none. Returns whether the process ended.
bool WaitWatching(HANDLE process, const RunOptions& options) {
  OVERLAPPED op{};
  op.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  bool watching = options.watch && options.on_watch && op.hEvent != nullptr;
  DWORD woke = WAIT_FAILED;
  while (true) {
    HANDLE watched = watching ? reinterpret_cast<HANDLE>(options.watch()) : INVALID_HANDLE_VALUE;
    bool pending = false;
    if (watched != INVALID_HANDLE_VALUE) {
      char none;
      ResetEvent(op.hEvent);
      bool done = ReadFile(watched, &none, 0, nullptr, &op);
      if (!done && GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        // At once: the pipe gone, or bytes there already. A read that completed
        // at once and left on_watch nothing to do would do so again: watch no more.
        if (options.on_watch())
          TerminateProcess(process, 143);
        else if (done)
          watching = false;
        continue;
      }
    }
    HANDLE events[2] = {process, op.hEvent};
    woke = WaitForMultipleObjects(pending ? 2 : 1, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) {
      if (pending) {
        DWORD n = 0;
        CancelIoEx(watched, &op);
        GetOverlappedResult(watched, &op, &n, TRUE);
      }
      break;
    }
    DWORD n = 0;
    GetOverlappedResult(watched, &op, &n, FALSE);
    if (options.on_watch()) TerminateProcess(process, 143);
  }
  if (op.hEvent != nullptr) CloseHandle(op.hEvent);
  return woke == WAIT_OBJECT_0;
}

// Waits for the process to end while watching options.watch_flag's event.
// Returns whether the process ended.
bool WaitFlagged(HANDLE process, const RunOptions& options) {
  HANDLE events[2] = {process, reinterpret_cast<HANDLE>(options.watch_flag->handle())};
  while (true) {
    DWORD woke = WaitForMultipleObjects(options.on_watch ? 2 : 1, events, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0 + 1) return woke == WAIT_OBJECT_0;
    if (options.on_watch()) TerminateProcess(process, 143);
  }
}

}  // namespace

kvStatus RunCommand(char* const* argv, const RunOptions& options, int* exit_status,
                    std::string* why) {
  for (const auto& [name, value] : options.env)
    SetEnvironmentVariableA(name.c_str(), value.c_str());
  std::string program, line;
  if (options.shell) {
    // /s: cmd takes everything between the first and the last quote as it is.
    line = std::string("cmd.exe /d /s /c \"") + argv[0] + "\"";
  } else {
    // Find the program as a shell would (PATH, ".exe").
    char found[MAX_PATH];
    if (SearchPathA(nullptr, argv[0], ".exe", sizeof(found), found, nullptr) == 0) {
      *exit_status = 127;
      SetWhy(why, std::string(argv[0]) + ": not found");
      return DV_ERROR_NO_PROCESS;
    }
    program = found;
    std::vector<std::string> args;
    for (char* const* a = argv; *a != nullptr; ++a) args.push_back(*a);
    line = CommandLine(args);
  }
  // The pipe's write end goes wherever the inherited handle goes, as far as anyone
  // can tell: the read end is broken once every holder has ended.
  HANDLE watch_read = nullptr, watch_write = nullptr;
  if (options.inherit != -1 && options.outlived != nullptr &&
      !CreatePipe(&watch_read, &watch_write, nullptr, 0))
    watch_read = watch_write = nullptr;
  SetConsoleCtrlHandler(Outlive, TRUE);
  PROCESS_INFORMATION pi{};
  kvStatus status = KV_OK;
  DWORD error = Start(program, &line, options, watch_write, &pi);
  if (watch_write != nullptr) CloseHandle(watch_write);
  if (error != 0) {
    *exit_status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 127 : 126;
    SetWhy(why, std::string(argv[0]) + ": " + OsErrorText(error));
    status = DV_ERROR_NO_PROCESS;
  } else {
    CloseHandle(pi.hThread);
    if (options.started_pid != nullptr) *options.started_pid = pi.dwProcessId;
    DWORD code = 0;
    bool ended = options.watch_flag != nullptr ? WaitFlagged(pi.hProcess, options)
                                               : WaitWatching(pi.hProcess, options);
    if (!ended || !GetExitCodeProcess(pi.hProcess, &code)) {
      SetWhy(why, std::string("waiting for ") + argv[0] + ": " + LastOsErrorText());
      status = DV_ERROR_WAIT_FAILED;
    } else {
      *exit_status = int(code);
      if (watch_read != nullptr)
        *options.outlived = PeekNamedPipe(watch_read, nullptr, 0, nullptr, nullptr, nullptr) ||
                            GetLastError() != ERROR_BROKEN_PIPE;
    }
    CloseHandle(pi.hProcess);
  }
  if (watch_read != nullptr) CloseHandle(watch_read);
  SetConsoleCtrlHandler(Outlive, FALSE);
  return status;
}

}  // namespace kvipc
