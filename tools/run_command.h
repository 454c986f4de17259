#ifndef TOOLS_RUN_COMMAND_H_
#define TOOLS_RUN_COMMAND_H_

#include <string>
#include <utility>
#include <vector>

#include "kv_status.h"

namespace kvipc {

// Runs argv[0] (looked up on PATH) with the null-terminated argv, the caller's
// environment plus `env` (NAME, VALUE pairs) and standard streams, and waits for
// it. While it runs, a stop request meant for the caller goes on to the command
// and the caller waits for the command to end: on POSIX SIGINT, SIGTERM and SIGHUP
// sent to the caller alone are forwarded (the command gets a terminal's own from
// the terminal); on Windows the caller outlives Ctrl-C and Ctrl-Break, which the
// console gives the command too. Returns the command's exit status (128 + N when
// signal N ended it) in *exit_status and KV_OK; DV_ERROR_NO_PROCESS when it could
// not be started, DV_ERROR_WAIT_FAILED when waiting for it failed, with the reason
// in *why (when not null). One call at a time per process.
kvStatus RunCommand(char* const* argv, const std::vector<std::pair<std::string, std::string>>& env,
                    int* exit_status, std::string* why);

}  // namespace kvipc

#endif  // TOOLS_RUN_COMMAND_H_
