#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "os_error.h"
#include "raised_flag.h"
#include "why.h"

namespace kvipc {

kvStatus RaisedFlag::Make(std::unique_ptr<RaisedFlag>* out, std::string* why) {
  // Non-blocking both ways: a raise never waits on a full pipe (a full pipe is
  // raised already), and a lowering drains what is there and stops.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    SetWhy(why, "cannot make a pipe: " + LastOsErrorText());
    return KV_ERROR_OUT_OF_MEMORY;
  }
  out->reset(new RaisedFlag(fds[0], fds[1]));
  return KV_OK;
}

RaisedFlag::~RaisedFlag() {
  close(int(wait_));
  close(int(raise_));
}

void RaisedFlag::Raise() {
  char c = 1;
  if (write(int(raise_), &c, 1) < 0) {
    // Full: readable already.
  }
}

void RaisedFlag::Lower() {
  char drain[64];
  while (read(int(wait_), drain, sizeof(drain)) > 0) {
  }
}

bool RaisedFlag::raised() const {
  pollfd p{int(wait_), POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

}  // namespace kvipc
