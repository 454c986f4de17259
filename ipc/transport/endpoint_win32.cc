#include <windows.h>

#include <cstdlib>
#include <string>

#include "endpoint.h"
#include "os_error.h"
#include "pipe_name.h"
#include "why.h"

namespace kvipc {
namespace {

std::string UserName() {
  char name[256];
  DWORD len = sizeof(name);
  return GetUserNameA(name, &len) ? std::string(name) : std::string("user");
}

// The place as a full path: spellings of one file (relative, or with either
// separator) share its lock file, so they must share its pipe too.
std::string FullPath(const std::string& path) {
  char buf[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof(buf), buf, nullptr);
  return n == 0 || n >= sizeof(buf) ? path : std::string(buf, n);
}

std::string Folder(const std::string& path) {
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

Endpoint ResolveEndpoint(const std::string& socket_path) {
  Endpoint e;
  std::string place = ChosenPlace(socket_path);
  if (place.empty()) {
    // The pipe's name carries the user; its files live in the user's own folder.
    const char* base = getenv("LOCALAPPDATA");
    if (base == nullptr || base[0] == '\0') base = getenv("TEMP");
    e.dir = std::string(base != nullptr ? base : ".") + "\\kvipc";
    e.socket = PipeNameFor(UserName(), {});
    e.lock_file = e.dir + "\\ipc.lock";
    e.log_file = e.dir + "\\ipc.log";
    return e;
  }
  // A path names a place for the files; the pipe is named after it.
  e.place = place;
  e.dir = Folder(place);
  e.socket = PipeNameFor(UserName(), FullPath(place));
  e.lock_file = place + ".lock";
  e.log_file = place + ".log";
  return e;
}

kvStatus PrepareDirectory(const std::string& dir, std::string* why) {
  if (!CreateDirectoryA(dir.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    SetWhy(why, dir + ": cannot create: " + LastOsErrorText());
    return IPC_ERROR_INSECURE_PATH;
  }
  DWORD attributes = GetFileAttributesA(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetWhy(why, dir + ": not a directory");
    return IPC_ERROR_INSECURE_PATH;
  }
  return KV_OK;
}

bool DaemonHoldsLock(const Endpoint& endpoint) {
  HANDLE h =
      CreateFileA(endpoint.lock_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

std::string ExecutableDir() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof(buf));
  if (n == 0 || n >= sizeof(buf)) return ".";
  return Folder(std::string(buf, n));
}

const char kDaemonBesideClients[] = "\\ipc-daemon.exe";

}  // namespace kvipc
