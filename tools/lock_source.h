#ifndef TOOLS_LOCK_SOURCE_H_
#define TOOLS_LOCK_SOURCE_H_

// Where `record` and `monitor` take lock events from: the local daemon's event
// stream, or a watch on a lock cluster's keys, which makes the same events.

#include <cstdint>
#include <string>
#include <vector>

#include "connection.h"  // Deadline
#include "kv_status.h"
#include "lock_protocol.h"

namespace ipcctl {

class LockSource {
 public:
  virtual ~LockSource() = default;
  // Waits until the deadline for events and appends them: KV_OK,
  // IPC_ERROR_TIMEOUT when none came, or the source's failure.
  virtual kvStatus Next(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out) = 0;
  // Returns once every event of what was done before this call has been appended.
  // Fails like Next.
  virtual kvStatus Sync(kvipc::Deadline deadline, std::vector<kvipc::LockEvent>* out) = 0;
  virtual uint32_t daemon_pid() const = 0;  // 0 for a cluster
  virtual bool cluster() const = 0;
  // What the source is, for a message: "the daemon", "the lock cluster".
  virtual std::string what() const = 0;
};

}  // namespace ipcctl

#endif  // TOOLS_LOCK_SOURCE_H_
