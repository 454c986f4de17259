#ifndef TOOLS_IPCCTL_LOCK_OPTIONS_H_
#define TOOLS_IPCCTL_LOCK_OPTIONS_H_

// What `ipcctl lock` is asked to do, read from its arguments as flock(1) reads
// its own: getopt's short options (combined, values attached or apart), long
// options with `=VALUE` or a separate value, options before NAME only.

#include <string>

#include "kv_status.h"
#include "run_command.h"

namespace ipcctl {

struct LockOptions {
  bool wait = true;     // false: -n, which wins over any -w
  bool shared = false;  // -s: with other shared holders; of -s and -x the later counts
  double timeout = -1;  // seconds; < 0: no bound
  int conflict_status = 1;
  int abandoned_status = -1;  // --abandoned-exit-code: exit so instead of running; -1 runs
  bool inherit = true;        // the command inherits the connection that owns the lock
  bool verbose = false;
  bool term_on_lost = false;  // SIGTERM to the command the moment its lock is lost
  std::string name;
  char** command = nullptr;  // null-terminated; with shell, one command line
  bool shell = false;
};

// The lock command's --help text, which ends with its table of exit statuses.
extern const char kLockHelp[];

// After a grant (`granted`, KV_OK or KV_LOCK_ABANDONED), on either backend: a
// lock whose last holder ended holding it sets KVIPC_LOCK_ABANDONED=1 in
// *run's environment and, with --verbose, says so. Returns -1 to run the
// command, or the --abandoned-exit-code status to exit with instead (the caller
// gives the lock back). Main thread.
int AfterGrant(const LockOptions& o, kvStatus granted, kvipc::RunOptions* run);

// Fills *out from the arguments after `lock`. Returns -1 to go on, or the status
// to exit with at once: 0 after printing the help or the version, the usage
// status after printing one line saying what is wrong. Main thread.
int ParseLockOptions(int argc, char** argv, LockOptions* out);

}  // namespace ipcctl

#endif  // TOOLS_IPCCTL_LOCK_OPTIONS_H_
