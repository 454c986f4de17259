#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <new>

#include "drovane.h"

extern char** environ;

struct DVProcess {
  pid_t pid;
};

DVProcess* DV_CreateProcess(const char* path, char* const* argv, char* const* envp,
                            const DVProcessAttr* attributes) {
  if (path == nullptr || argv == nullptr || attributes != nullptr) return nullptr;
  auto* process = new (std::nothrow) DVProcess{};
  if (process == nullptr) return nullptr;
  // posix_spawn takes the path as it is (no PATH search) and reports a failed exec
  // as its result, so a missing program is a null handle here, not a child that
  // exits 127 later.
  int rc = posix_spawn(&process->pid, path, nullptr, nullptr, argv, envp ? envp : environ);
  if (rc != 0) {
    delete process;
    return nullptr;
  }
  return process;
}

kvStatus DV_WaitProcess(DVProcess* process, int32_t* exitCode) {
  if (process == nullptr) return DV_ERROR_NO_PROCESS;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(process->pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  delete process;
  if (r < 0) return DV_ERROR_WAIT_FAILED;
  if (exitCode != nullptr) {
    *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return KV_OK;
}
