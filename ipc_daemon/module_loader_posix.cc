/*
 * Implements the module host's library and folder functions with dlopen and readdir.
 */
#include <dirent.h>
#include <dlfcn.h>

#include <algorithm>

#include "module_host.h"
#include "why.h"

namespace kvipc {

// RTLD_NOW makes a library with an unresolved function fail here rather than at its first call;
// RTLD_LOCAL keeps its symbols out of later libraries' lookups.
kvStatus OpenSharedLibrary(const std::string& path, void** library, std::string* why) {
  *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*library != nullptr) return KV_OK;
  const char* err = dlerror();
  SetWhy(why, err != nullptr ? err : "cannot be loaded");
  return IPC_ERROR_BAD_MODULE;
}

void* FindSharedLibrarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
  dlclose(library);
}

bool IsModuleFileName(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    // Skips hidden files as well as "." and "..".
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kvipc
