/*
 * Finds the folder of the module that contains this code by looking up CodeDir's own address,
 * falling back on ExecutableDir().
 */
#include <windows.h>

#include <string>

#include "endpoint.h"

namespace kvipc {

std::string CodeDir() {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCSTR>(&CodeDir), &module))
    return ExecutableDir();
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(module, buf, sizeof(buf));
  // A path too long for the buffer is cut and reported as the buffer's full size.
  if (n == 0 || n >= sizeof(buf)) return ExecutableDir();
  std::string path(buf, n);
  size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace kvipc
