#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstring>

#include "run_command.h"
#include "why.h"

extern char** environ;

namespace kvipc {

kvStatus RunCommand(char* const* argv, const std::vector<std::pair<std::string, std::string>>& env,
                    int* exit_status, std::string* why) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  // The signals to pass on, and the command's end, are taken one at a time with
  // sigwaitinfo: no handler runs, so nothing depends on when one would.
  sigset_t caught, old;
  sigemptyset(&caught);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&caught, sig);
  sigprocmask(SIG_BLOCK, &caught, &old);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);  // the command starts with the caller's mask
  posix_spawnattr_setsigdefault(&attr, &caught);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  kvStatus status = DV_ERROR_NO_PROCESS;
  if (rc != 0) {
    SetWhy(why, std::string(argv[0]) + ": " + strerror(rc));
  } else {
    while (true) {
      int wstatus = 0;
      pid_t done = waitpid(pid, &wstatus, WNOHANG);
      if (done == pid) {
        *exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        status = KV_OK;
        break;
      }
      if (done < 0 && errno != EINTR) {
        SetWhy(why, std::string("waiting for ") + argv[0] + ": " + strerror(errno));
        status = DV_ERROR_WAIT_FAILED;
        break;
      }
      siginfo_t info;
      int sig = sigwaitinfo(&caught, &info);
      // A signal sent to this process alone (kill, not a terminal's key, which
      // reaches the command's process group by itself) goes on to the command.
      if (sig > 0 && sig != SIGCHLD && info.si_code <= 0) kill(pid, sig);
    }
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return status;
}

}  // namespace kvipc
