#ifndef IPC_DAEMON_FREE_MEMORY_H_
#define IPC_DAEMON_FREE_MEMORY_H_

namespace kvipc {

// Gives the memory the allocator keeps free back to the system, after a large
// structure has been let go (the lock table after a client with many locks left).
// Costs a walk of the heap: call it rarely. Any thread.
void GiveBackFreeMemory();

}  // namespace kvipc

#endif  // IPC_DAEMON_FREE_MEMORY_H_
