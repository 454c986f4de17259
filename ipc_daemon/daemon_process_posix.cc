#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "daemon_process.h"

namespace kvipc {
namespace {

Daemon* gSignalTarget = nullptr;

// The background copy's end of the pipe its original waits on, until it reports.
constexpr int kReportFd = 3;
int gReportFd = -1;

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
  int report[2];
  if (log < 0 || null < 0 || pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid > 0) {
    close(report[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while (got.find('\n') == std::string::npos && (n = read(report[0], buf, sizeof(buf))) != 0) {
      if (n > 0) got.append(buf, size_t(n));
      if (n < 0 && errno != EINTR) break;
    }
    FinishForeground(got);
  }
  close(report[0]);
  setsid();
  fflush(stdout);
  dup2(null, 0);
  dup2(log, 1);
  dup2(log, 2);
  // Whatever the starting client had open (a test runner's pipes among them) must
  // not stay open for the daemon's whole life; the report's end goes at the start.
  if (report[1] != kReportFd) dup2(report[1], kReportFd);
  fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  close_range(kReportFd + 1, ~0u, 0);
  gReportFd = kReportFd;
  return true;
}

void ReportStart(const std::string& failure) {
  if (gReportFd < 0) return;
  std::string report = StartReport(failure);
  // The original may be gone (SIGPIPE is ignored by then): nothing to tell.
  ssize_t n = write(gReportFd, report.data(), report.size());
  (void)n;
  close(gReportFd);
  gReportFd = -1;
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
