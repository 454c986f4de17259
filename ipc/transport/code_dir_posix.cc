#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

#include "endpoint.h"

namespace kvipc {

std::string CodeDir() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&CodeDir), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0')
    return ExecutableDir();
  // The loader may name the library by a relative path (a relative
  // LD_LIBRARY_PATH), which the current directory would change.
  char real[PATH_MAX];
  if (realpath(info.dli_fname, real) == nullptr) return ExecutableDir();
  std::string path = real;
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace kvipc
