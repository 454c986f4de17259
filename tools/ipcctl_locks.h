#ifndef TOOLS_IPCCTL_LOCKS_H_
#define TOOLS_IPCCTL_LOCKS_H_

// One row of `ipcctl locks`, from the local daemon or the lock cluster alike, so
// that both listings have the same columns, options and JSON.

#include <cstdint>
#include <string>

namespace ipcctl {

struct ListedParty {
  std::string name;
  bool waiting = false;
  bool shared = false;  // held, or waited for, shared with other readers
  std::string host;     // where the process runs
  uint32_t process_id = 0;
  uint64_t thread_id = 0;
  uint32_t client_id = 0;  // the daemon's connection; 0 on the cluster
  int64_t lease = 0;       // the cluster session's lease; 0 on the daemon
  uint64_t for_ms = 0;     // held for, or waiting for
  uint32_t blocker = 0;    // a waiter's: the holder's pid (0: none known)
  uint64_t token = 0;      // a holder's fencing token (0: none)
  bool more = false;       // stands for more waiters than the daemon's list could hold
};

}  // namespace ipcctl

#endif  // TOOLS_IPCCTL_LOCKS_H_
