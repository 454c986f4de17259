#ifndef TOOLS_RUN_COMMAND_H_
#define TOOLS_RUN_COMMAND_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kv_status.h"
#include "raised_flag.h"

namespace kvipc {

struct RunOptions {
  // Set over the caller's environment in the command's: NAME, VALUE pairs (the
  // last of a name given twice wins). On POSIX the caller's own environment is
  // left as it is, for its other threads may be reading it.
  std::vector<std::pair<std::string, std::string>> env;
  // argv[0] is a whole command line for the user's shell ($SHELL -c, else
  // /bin/sh -c; on Windows cmd /c) instead of a program looked up on PATH;
  // argv[1] must be null.
  bool shell = false;
  // A descriptor (POSIX) or handle (Windows) the command inherits, and only the
  // command: no other process the caller starts gets it. Its number is given to
  // the command in the variable `inherit_env`. -1: none.
  intptr_t inherit = -1;
  std::string inherit_env;
  // With `inherit`: set on return to whether processes the command started still
  // run holding what it inherited. The command also inherits one end of a pipe
  // for this (its number not given), which ends once every holder has ended.
  bool* outlived = nullptr;
  // While the command runs: `watch` gives the descriptor (POSIX) or pipe handle
  // (Windows) to watch now, or -1 for none, and is asked again after each
  // on_watch. Once that has something to read, or its other end has gone,
  // on_watch runs on the calling thread; when it returns true, the command is
  // ended (SIGTERM to its group; on Windows TerminateProcess, status 143).
  std::function<intptr_t()> watch;
  std::function<bool()> on_watch;
  // Instead of `watch`: a flag whose raising runs on_watch the same way (which
  // lowers it, or it runs again at once).
  const RaisedFlag* watch_flag = nullptr;
  // When not null: set to the command's process id once it has started.
  uint32_t* started_pid = nullptr;
};

// Runs the command with the caller's standard streams and waits for it. While it
// runs, a stop request meant for the caller goes on to the command exactly once,
// and the caller waits for the command to end:
// - POSIX: the command runs in a process group of its own (taking the caller's
//   place in the foreground of its terminal, if the caller has it, and handing it
//   back at the end; a stop of the command stops the caller too). SIGINT, SIGTERM
//   and SIGHUP that reach the caller, from kill(2) or its terminal, go on to the
//   command's group; nothing else reaches the command twice, since a signal sent
//   to the caller's group no longer includes it.
// - Windows: the caller outlives Ctrl-C and Ctrl-Break, which the console gives
//   the command as well.
// Returns KV_OK and the command's exit status (128 + N when signal N ended it) in
// *exit_status. DV_ERROR_NO_PROCESS when it could not be started, with 127 in
// *exit_status when it was not found and 126 when it could not be run, as a shell
// says; DV_ERROR_WAIT_FAILED when waiting for it failed (*exit_status untouched).
// The reason goes to *why (when not null). One call at a time per process, from
// its main thread.
kvStatus RunCommand(char* const* argv, const RunOptions& options, int* exit_status,
                    std::string* why);

}  // namespace kvipc

#endif  // TOOLS_RUN_COMMAND_H_
