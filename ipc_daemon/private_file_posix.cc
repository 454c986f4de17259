/*
 * Opens a file with open(), which can set close-on-exec and the creation mode together, then wraps
 * the descriptor in a stdio stream.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "private_file.h"

namespace kvipc {

FILE* OpenPrivateFile(const std::string& path, const char* mode) {
  int flags = O_CLOEXEC;
  if (strcmp(mode, "rb") == 0)
    flags |= O_RDONLY;
  else if (strcmp(mode, "wb") == 0)
    flags |= O_WRONLY | O_CREAT | O_TRUNC;
  else
    flags |= O_WRONLY | O_CREAT | O_APPEND;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  // fdopen takes over the descriptor only when it succeeds.
  if (f == nullptr) close(fd);
  return f;
}

}  // namespace kvipc
