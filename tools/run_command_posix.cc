#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>

#include "run_command.h"

extern char** environ;

namespace kvipc {

int RunCommand(char* const* argv, std::string* why) {
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  if (rc != 0) {
    *why = std::string(argv[0]) + ": " + strerror(rc);
    return -1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *why = std::string("waiting for ") + argv[0] + ": " + strerror(errno);
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kvipc
