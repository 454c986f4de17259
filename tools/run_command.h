#ifndef TOOLS_RUN_COMMAND_H_
#define TOOLS_RUN_COMMAND_H_

#include <string>

namespace kvipc {

// Runs argv[0] (looked up on PATH) with the null-terminated argv, the caller's
// environment and standard streams, and waits for it. Returns its exit status
// (128 + N when signal N ended it), or -1 with the reason in *why when it could not
// be started.
int RunCommand(char* const* argv, std::string* why);

}  // namespace kvipc

#endif  // TOOLS_RUN_COMMAND_H_
