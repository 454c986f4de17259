/*
 * Implements the module host's library and folder functions with the Win32 loader and file search
 * calls.
 */
#include <windows.h>

#include <algorithm>

#include "module_host.h"
#include "why.h"

namespace kvipc {

kvStatus OpenSharedLibrary(const std::string& path, void** library, std::string* why) {
  HMODULE lib = LoadLibraryA(path.c_str());
  *library = reinterpret_cast<void*>(lib);
  if (lib != nullptr) return KV_OK;
  SetWhy(why, "cannot be loaded (error " + std::to_string(GetLastError()) + ")");
  return IPC_ERROR_BAD_MODULE;
}

void* FindSharedLibrarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
  FreeLibrary(static_cast<HMODULE>(library));
}

bool IsModuleFileName(const std::string& name) {
  // A bare ".dll" has no name before the extension and does not count.
  if (name.size() <= 4) return false;
  std::string ext = name.substr(name.size() - 4);
  // Lower-cased first, so "LOCKS.DLL" counts too; the unsigned char parameter keeps tolower's
  // argument in its valid range.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(tolower(c)); });
  return ext == ".dll";
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already delivered the first entry, so it is handled before asking for the
  // next.
  do {
    if (found.cFileName[0] != '.') names.push_back(found.cFileName);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  // Sorted here, so the load order does not depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kvipc
