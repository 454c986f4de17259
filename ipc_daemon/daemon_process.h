#ifndef IPC_DAEMON_DAEMON_PROCESS_H_
#define IPC_DAEMON_DAEMON_PROCESS_H_

// What the daemon executable does with its own process, per platform.

#include <string>

#include "daemon.h"

namespace kvipc {

// Leaves the starting client behind: the caller returns in a new background
// process whose standard output and error append to log_file and which holds no
// descriptor it inherited; the original process exits 0. False (still in the
// original process) when that fails.
bool DetachIntoBackground(const std::string& log_file);

// When the file that standard output and error go to has grown past `limit`
// bytes: moves it to path + ".1" (replacing the older one) and goes on in a new
// file at path; some file is at path all the while. Call with stdout flushed;
// dispatch thread only.
void RotateLogIfPast(const std::string& path, size_t limit);

// SIGINT and SIGTERM ask the daemon to stop; SIGPIPE is ignored.
void InstallStopSignals(Daemon* daemon);

}  // namespace kvipc

#endif  // IPC_DAEMON_DAEMON_PROCESS_H_
