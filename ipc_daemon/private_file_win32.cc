#include "private_file.h"

namespace kvipc {

FILE* OpenPrivateFile(const std::string& path, const char* mode) {
  // "N": the C runtime's handle is not inherited by processes started later.
  return fopen(path.c_str(), (std::string(mode) + "N").c_str());
}

}  // namespace kvipc
