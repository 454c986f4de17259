#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "daemon_process.h"

namespace kvipc {
namespace {

Daemon* gSignalTarget = nullptr;

void OnStopSignal(int) {
  if (gSignalTarget != nullptr) gSignalTarget->RequestStop();
}

}  // namespace

void RotateLogIfPast(const std::string& path, size_t limit) {
  struct stat st;
  if (fstat(2, &st) != 0 || size_t(st.st_size) <= limit) return;
  fflush(stderr);
  // A reader always finds a log at path: the new file is made aside, the old one
  // gets its second name (.1) while it keeps its first, and then the new one takes
  // path in one rename.
  const std::string fresh = path + ".new", old = path + ".1";
  int log = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return;
  unlink(old.c_str());
  if (link(path.c_str(), old.c_str()) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    unlink(fresh.c_str());
    close(log);
    return;
  }
  dup2(log, 1);
  dup2(log, 2);
  close(log);
}

bool DetachIntoBackground(const std::string& log_file) {
  int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (log < 0 || null < 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) _exit(0);
  setsid();
  fflush(stdout);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  // Whatever the starting client had open (a test runner's pipes among them) must
  // not stay open for the daemon's whole life.
  close_range(3, ~0u, 0);
  return true;
}

void InstallStopSignals(Daemon* daemon) {
  gSignalTarget = daemon;
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace kvipc
