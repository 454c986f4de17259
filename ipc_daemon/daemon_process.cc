/*
 * Builds and reads the one-line start report that passes from the background copy to the original
 * process.
 */
#include "daemon_process.h"

#include <cstdio>
#include <cstdlib>

namespace kvipc {

std::string StartReport(const std::string& failure) {
  std::string line = failure.empty() ? "+" : "-" + failure;
  // The reader stops at the first newline, so one inside the reason would cut it short.
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line + "\n";
}

void FinishForeground(const std::string& report) {
  size_t end = report.find('\n');
  if (end == std::string::npos) {
    fprintf(stderr, "ipc-daemon: the background copy ended before it served\n");
    exit(1);
  }
  if (report[0] == '+') exit(0);
  fprintf(stderr, "ipc-daemon: %s\n", report.substr(1, end - 1).c_str());
  exit(1);
}

}  // namespace kvipc
