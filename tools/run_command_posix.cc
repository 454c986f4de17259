#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>

#include "run_command.h"

extern char** environ;

namespace kvipc {
namespace {

std::atomic<pid_t> gCommand{0};

// A signal sent to this process alone (kill, not a terminal's key, which reaches
// the command's process group by itself) goes on to the command.
void Forward(int sig, siginfo_t* info, void*) {
  pid_t pid = gCommand.load();
  if (pid > 0 && info != nullptr && info->si_code <= 0) kill(pid, sig);
}

constexpr int kForwarded[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

int RunCommand(char* const* argv, const std::vector<std::pair<std::string, std::string>>& env,
               std::string* why) {
  for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
  struct sigaction forward {
  }, old[3];
  forward.sa_sigaction = Forward;
  forward.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&forward.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kForwarded[i], &forward, &old[i]);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ);
  int status = 0;
  if (rc != 0) {
    *why = std::string(argv[0]) + ": " + strerror(rc);
    status = -1;
  } else {
    gCommand = pid;
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
      if (errno != EINTR) {
        *why = std::string("waiting for ") + argv[0] + ": " + strerror(errno);
        wstatus = -1;
        break;
      }
    }
    gCommand = 0;
    status = wstatus == -1        ? -1
             : WIFEXITED(wstatus) ? WEXITSTATUS(wstatus)
                                  : 128 + WTERMSIG(wstatus);
  }
  for (int i = 0; i < 3; ++i) sigaction(kForwarded[i], &old[i], nullptr);
  return status;
}

}  // namespace kvipc
