/*
 * Asks Windows for a process's full image path and keeps what follows the last slash.
 */
#include <windows.h>

#include "process_name.h"

namespace kvipc {

std::string ProcessName(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return {};
  char path[MAX_PATH];
  DWORD size = MAX_PATH;
  std::string name;
  // size goes in as the buffer's capacity and comes back as the path's length.
  if (QueryFullProcessImageNameA(process, 0, path, &size)) {
    name.assign(path, size);
    size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
  }
  CloseHandle(process);
  return name;
}

}  // namespace kvipc
