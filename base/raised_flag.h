#ifndef BASE_RAISED_FLAG_H_
#define BASE_RAISED_FLAG_H_

// A flag that one thread raises and another waits on beside other things (a
// command it runs, its own descriptors or handles), through a system handle: on
// POSIX a pipe's read end, readable while the flag is raised; on Windows a
// manual-reset event, signalled while it is raised. What a cluster session's own
// thread uses to tell the waiting thread that the lease is lost.

#include <cstdint>
#include <memory>
#include <string>

#include "kv_status.h"

namespace kvipc {

class RaisedFlag {
 public:
  // A lowered flag: KV_OK, or KV_ERROR_OUT_OF_MEMORY (with the system's reason in
  // *why) when the system gives no handle. Neither handle is inherited by
  // processes the caller starts. Any thread.
  static kvStatus Make(std::unique_ptr<RaisedFlag>* out, std::string* why);
  ~RaisedFlag();
  RaisedFlag(const RaisedFlag&) = delete;
  RaisedFlag& operator=(const RaisedFlag&) = delete;

  // Raises it; never blocks, raising a raised flag changes nothing. Any thread.
  void Raise();
  // Lowers it. Any thread, but one that races with Raise may lose that raise.
  void Lower();
  // Whether it is raised now, without waiting. Any thread.
  bool raised() const;
  // What to wait on: the pipe's read end (poll for POLLIN) or the event handle
  // (WaitForSingleObject). Valid for the flag's life. Any thread.
  intptr_t handle() const { return wait_; }

 private:
  RaisedFlag(intptr_t wait, intptr_t raise) : wait_(wait), raise_(raise) {}
  const intptr_t wait_;
  const intptr_t raise_;  // the pipe's write end; the event itself on Windows
};

}  // namespace kvipc

#endif  // BASE_RAISED_FLAG_H_
