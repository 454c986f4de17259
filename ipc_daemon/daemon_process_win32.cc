#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "daemon_process.h"

namespace kvipc {
namespace {

// Set in the environment of the background copy, which then knows it is the one,
// to the value of the report pipe's end it inherits.
constexpr char kBackgroundEnv[] = "KVIPC_DAEMON_BACKGROUND";

// Windows ends the process once the handler of a closing console returns (and
// after about 5 s in any case): the handler waits this long for the orderly stop.
constexpr DWORD kCloseWaitMs = 4500;

Daemon* gStopTarget = nullptr;

// The background copy's end of the pipe its original waits on, until it reports.
HANDLE gReport = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (gStopTarget != nullptr) gStopTarget->RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (gStopTarget != nullptr) {
        gStopTarget->RequestStop();
        gStopTarget->WaitStopped(kCloseWaitMs);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void RotateLogIfPast(const std::string& path, size_t limit) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(GetStdHandle(STD_ERROR_HANDLE), &size) || size_t(size.QuadPart) <= limit)
    return;
  fflush(stderr);
  // A reader always finds a log at path: the new file is made aside, the old one
  // gets its second name (.1) while it keeps its first, and then the new one
  // replaces path in one move (the old is open shareable for delete, so it may).
  const std::string fresh = path + ".new", old = path + ".1";
  HANDLE log = CreateFileA(fresh.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  DeleteFileA(old.c_str());
  if (!CreateHardLinkA(old.c_str(), path.c_str(), nullptr) ||
      !MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    CloseHandle(log);
    DeleteFileA(fresh.c_str());
    return;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(log), _O_WRONLY | _O_APPEND);
  if (fd < 0) {
    CloseHandle(log);
    return;
  }
  _dup2(fd, 1);
  _dup2(fd, 2);
  _close(fd);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
}

bool DetachIntoBackground(const std::string& log_file) {
  if (const char* report = getenv(kBackgroundEnv); report != nullptr) {
    // This is the background copy: the variable names the report pipe's end, which
    // goes to no child of its own, nor does the variable.
    gReport = reinterpret_cast<HANDLE>(uintptr_t(strtoull(report, nullptr, 10)));
    SetHandleInformation(gReport, HANDLE_FLAG_INHERIT, 0);
    SetEnvironmentVariableA(kBackgroundEnv, nullptr);
    return true;
  }
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE log = CreateFileA(log_file.c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE null = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
  HANDLE from_copy = nullptr, to_original = nullptr;
  if (log == INVALID_HANDLE_VALUE || null == INVALID_HANDLE_VALUE ||
      !CreatePipe(&from_copy, &to_original, &inherit, 0) ||
      !SetHandleInformation(from_copy, HANDLE_FLAG_INHERIT, 0))
    return false;
  SetEnvironmentVariableA(kBackgroundEnv, std::to_string(uintptr_t(to_original)).c_str());
  STARTUPINFOA si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null;
  si.hStdOutput = log;
  si.hStdError = log;
  PROCESS_INFORMATION pi{};
  // Only the three standard handles and the report pipe's end are inheritable
  // here, so only they go along.
  BOOL started =
      CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA(kBackgroundEnv, nullptr);
  if (!started) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // The copy holds the only writing end now: the read ends when it reports or dies.
  CloseHandle(to_original);
  std::string got;
  char buf[512];
  DWORD n = 0;
  // Up to the report's line end, not the pipe's end: under wine the pipe stays
  // open until the copy exits, even once it has closed its end.
  while (got.find('\n') == std::string::npos &&
         ReadFile(from_copy, buf, sizeof(buf), &n, nullptr) && n > 0)
    got.append(buf, n);
  FinishForeground(got);
}

void ReportStart(const std::string& failure) {
  if (gReport == nullptr) return;
  std::string report = StartReport(failure);
  DWORD n = 0;
  WriteFile(gReport, report.data(), DWORD(report.size()), &n, nullptr);  // none left to tell
  CloseHandle(gReport);
  gReport = nullptr;
}

void InstallStopSignals(Daemon* daemon) {
  gStopTarget = daemon;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace kvipc
