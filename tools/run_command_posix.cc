#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "os_error.h"
#include "run_command.h"
#include "why.h"

extern char** environ;

namespace kvipc {
namespace {

// What is passed on to the command, and its end.
constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD};
volatile sig_atomic_t gNoted[NSIG];
// Written by the handler: a signal taken by another thread of the caller wakes
// the loop all the same. The pipe lives as long as the process: a handler still
// running on another thread as a call ends may write to it yet, and a closed
// descriptor's number could name another file by then.
std::atomic<int> gWake{-1};
int gWakeRead = -1;

void Note(int sig) {
  gNoted[sig] = 1;
  int saved = errno;
  if (write(gWake.load(std::memory_order_relaxed), "", 1) < 0) {
  }  // full: a wake-up is pending already
  errno = saved;
}

// The caller's controlling terminal, or -1 when it has none.
int OpenTerminal() {
  return open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

// The command's group takes the terminal when the caller's group has it, so that
// the terminal's keys and reads reach the command as they would without us.
void HandTerminalTo(int tty, pid_t group) {
  if (tty >= 0 && tcgetpgrp(tty) == getpgrp()) tcsetpgrp(tty, group);
}

// The command's environment: the caller's, with `extra` set over it (the last
// of a name given twice wins, as with setenv). The caller's own stays as it is,
// since its other threads may read it at any time (a cluster session's HTTP
// client looks up its proxy on every request), and setenv can move the table
// from under such a reader.
std::vector<std::string> CommandEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  auto set_later = [&](const char* entry, size_t name_size, size_t from) {
    for (size_t k = from; k < extra.size(); ++k)
      if (extra[k].first.size() == name_size &&
          extra[k].first.compare(0, name_size, entry, name_size) == 0)
        return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = strchr(*e, '=');
    if (!set_later(*e, eq != nullptr ? size_t(eq - *e) : strlen(*e), 0)) env.emplace_back(*e);
  }
  for (size_t k = 0; k < extra.size(); ++k)
    if (!set_later(extra[k].first.c_str(), extra[k].first.size(), k + 1))
      env.push_back(extra[k].first + "=" + extra[k].second);
  return env;
}

}  // namespace

kvStatus RunCommand(char* const* argv, const RunOptions& options, int* exit_status,
                    std::string* why) {
  // The signals to pass on, and the command's end, stay blocked in this thread but
  // while ppoll waits, so their handlers run only there (or in another thread,
  // which wakes the loop through the pipe) and the loop sees each after it.
  if (gWakeRead < 0) {
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
      *exit_status = 126;
      SetWhy(why, "cannot wait for " + std::string(argv[0]) + ": " + LastOsErrorText());
      return DV_ERROR_NO_PROCESS;
    }
    gWakeRead = wake[0];
    gWake.store(wake[1]);
  }
  char stale[64];  // wake-ups left from a call before
  while (read(gWakeRead, stale, sizeof(stale)) > 0) {
  }
  // SIGTTOU is held too: giving the terminal back may happen from the background.
  sigset_t caught, held, old;
  sigemptyset(&caught);
  struct sigaction before[std::size(kCaught)];
  struct sigaction note;
  memset(&note, 0, sizeof(note));
  note.sa_handler = Note;
  sigemptyset(&note.sa_mask);
  for (size_t k = 0; k < std::size(kCaught); ++k) {
    sigaddset(&caught, kCaught[k]);
    sigaction(kCaught[k], &note, &before[k]);
  }
  held = caught;
  sigaddset(&held, SIGTTOU);
  sigprocmask(SIG_BLOCK, &held, &old);
  sigset_t waiting = old;  // what ppoll lets in
  for (int sig : kCaught) sigdelset(&waiting, sig);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setsigmask(&attr, &old);  // the command starts with the caller's mask
  posix_spawnattr_setsigdefault(&attr, &held);
  // A group of its own: a signal sent to the caller's group (a supervisor's, or
  // `kill -INT -PGID`) reaches the command only through the caller, so once.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A descriptor duplicated onto itself loses close-on-exec in the child alone.
  // The pipe's write end goes wherever the inherited descriptor goes, as far as
  // anyone can tell: the read end sees its end once every holder has ended.
  int left[2] = {-1, -1};
  if (options.inherit >= 0) {
    posix_spawn_file_actions_adddup2(&actions, int(options.inherit), int(options.inherit));
    if (options.outlived != nullptr && pipe2(left, O_CLOEXEC) == 0)
      posix_spawn_file_actions_adddup2(&actions, left[1], left[1]);
  }
  auto extra = options.env;
  if (options.inherit >= 0)
    extra.emplace_back(options.inherit_env, std::to_string(options.inherit));
  std::vector<std::string> env = CommandEnvironment(extra);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The user's shell, as flock runs it, so that the line means what it would
  // typed at the prompt.
  const char* user_shell = getenv("SHELL");
  std::string sh = user_shell != nullptr && *user_shell != '\0' ? user_shell : "/bin/sh";
  char dash_c[] = "-c";
  char* const shell_argv[] = {sh.data(), dash_c, argv[0], nullptr};
  char* const* args = options.shell ? shell_argv : argv;
  int tty = OpenTerminal();
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (left[1] >= 0) close(left[1]);
  kvStatus status = DV_ERROR_NO_PROCESS;
  if (rc != 0) {
    *exit_status = rc == ENOENT ? 127 : 126;
    SetWhy(why, std::string(args[0]) + ": " + OsErrorText(uint32_t(rc)));
  } else {
    if (options.started_pid != nullptr) *options.started_pid = uint32_t(pid);
    HandTerminalTo(tty, pid);
    const bool watching = (options.watch || options.watch_flag) && options.on_watch;
    while (true) {
      int wstatus = 0;
      pid_t done = waitpid(pid, &wstatus, WNOHANG | WUNTRACED);
      if (done == pid && WIFSTOPPED(wstatus)) {
        // Stopped (Ctrl-Z, or reading the terminal from the background): the
        // caller stops the same way, so that its shell sees the job stopped, and
        // on being continued continues the command, in the foreground if it is.
        if (tty >= 0 && tcgetpgrp(tty) == pid) tcsetpgrp(tty, getpgrp());
        raise(WSTOPSIG(wstatus));
        HandTerminalTo(tty, pid);
        kill(-pid, SIGCONT);
        continue;
      }
      if (done == pid) {
        *exit_status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        status = KV_OK;
        break;
      }
      if (done < 0 && errno != EINTR) {
        SetWhy(why, std::string("waiting for ") + args[0] + ": " + LastOsErrorText());
        status = DV_ERROR_WAIT_FAILED;
        break;
      }
      for (int sig : kCaught) {
        if (!gNoted[sig]) continue;
        gNoted[sig] = 0;
        if (sig != SIGCHLD) kill(-pid, sig);
      }
      const int watched = !watching            ? -1
                          : options.watch_flag ? int(options.watch_flag->handle())
                                               : int(options.watch());
      pollfd fds[2] = {{gWakeRead, POLLIN, 0}, {watched, POLLIN, 0}};
      if (ppoll(fds, watched >= 0 ? 2 : 1, nullptr, &waiting) > 0 && (fds[0].revents & POLLIN)) {
        char drained[64];
        while (read(gWakeRead, drained, sizeof(drained)) > 0) {
        }
      }
      if (watched >= 0 && fds[1].revents != 0 && options.on_watch()) kill(-pid, SIGTERM);
    }
    if (tty >= 0 && tcgetpgrp(tty) == pid) tcsetpgrp(tty, getpgrp());
    // The command's own descriptors are closed by the time it can be waited for.
    pollfd ended = {left[0], POLLIN, 0};
    if (left[0] >= 0 && status == KV_OK)
      *options.outlived = poll(&ended, 1, 0) == 0 || !(ended.revents & POLLHUP);
  }
  if (left[0] >= 0) close(left[0]);
  if (tty >= 0) close(tty);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  for (size_t k = 0; k < std::size(kCaught); ++k) sigaction(kCaught[k], &before[k], nullptr);
  return status;
}

}  // namespace kvipc
