#ifndef IPC_DAEMON_DAEMON_PROCESS_H_
#define IPC_DAEMON_DAEMON_PROCESS_H_

// What the daemon executable does with its own process, per platform.

#include <string>

#include "daemon.h"

namespace kvipc {

// Leaves the starting client behind: the caller returns in a new background
// process whose standard output and error append to log_file and which holds no
// descriptor it inherited but the one ReportStart writes to. The original process
// stays until the background copy reports how its start went, and ends as
// FinishForeground says. False (still in the original process) when that fails.
bool DetachIntoBackground(const std::string& log_file);

// In the background copy: tells the waiting original that it serves (failure
// empty) or why it cannot. Once; does nothing in a process that did not detach.
// Main thread.
void ReportStart(const std::string& failure);

// What the background copy sends the original, one line: "+" when it serves,
// else "-" and the reason.
std::string StartReport(const std::string& failure);

// The original's end, given the bytes the background copy sent (no whole line
// when it ended before it said a word): exit 0 when it serves, else the reason on
// standard error and exit 1.
[[noreturn]] void FinishForeground(const std::string& report);

// When the file that standard output and error go to has grown past `limit`
// bytes: moves it to path + ".1" (replacing the older one) and goes on in a new
// file at path; some file is at path all the while. Call with stdout flushed;
// dispatch thread only.
void RotateLogIfPast(const std::string& path, size_t limit);

// SIGINT and SIGTERM ask the daemon to stop; SIGPIPE is ignored.
void InstallStopSignals(Daemon* daemon);

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_PROCESS_H_
