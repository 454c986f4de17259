#ifndef PLATFORM_ORRIMAX_SERVICES_H_
#define PLATFORM_ORRIMAX_SERVICES_H_

// The services Orrimax hosts: the event-queue service and the IPC lock service.
// Slot numbers count from 0; slots 0-2 are kvISupports'.

#include "drovane.h"
#include "orrimax.h"

#define KV_EVENT_QUEUE_SERVICE_CONTRACTID "@" KV_VENDOR_DOMAIN "/event-queue-service;1"
#define KV_LOCK_SERVICE_CONTRACTID "@" KV_VENDOR_DOMAIN "/ipc/lock-service;1"

typedef void (*kvEventFunc)(void* closure);

// One thread's queue of events. Events are posted from any thread and run on the
// queue's own thread, in the order posted.
class EventQueue : public kvISupports {
 public:
  // {C41F8D3B-2E6A-4F70-B5D9-8A0E7C3B1F62}
  static constexpr uint8_t kIIDTail[8] = {0xB5, 0xD9, 0x8A, 0x0E, 0x7C, 0x3B, 0x1F, 0x62};
  static constexpr kvID kIID = kvID::Make(0xC41F8D3B, 0x2E6A, 0x4F70, kIIDTail);

  // Slot 3. Queues fn(closure). KV_ERROR_INVALID_ARG for a null fn,
  // KV_ERROR_NOT_AVAILABLE once the queue's thread has given it up. Any thread.
  virtual kvStatus PostEvent(kvEventFunc fn, void* closure) = 0;
  // Slot 4. Runs every event pending now and stores how many in *processed (when
  // not null). KV_ERROR_WRONG_THREAD off the queue's own thread.
  virtual kvStatus ProcessPendingEvents(uint32_t* processed) = 0;
  // Slot 5. Whether the calling thread is the queue's own.
  virtual kvStatus IsOnCurrentThread(bool* result) = 0;
  // Slot 6. How many events wait. Any thread.
  virtual kvStatus GetPendingEventCount(uint32_t* count) = 0;

 protected:
  ~EventQueue() = default;
};

class EventQueueService : public kvISupports {
 public:
  // {A6CF90DC-15B3-11D2-932E-00805F8ADD32}
  static constexpr uint8_t kIIDTail[8] = {0x93, 0x2E, 0x00, 0x80, 0x5F, 0x8A, 0xDD, 0x32};
  static constexpr kvID kIID = kvID::Make(0xA6CF90DC, 0x15B3, 0x11D2, kIIDTail);

  // Slot 3. Whether `thread` (null: the calling thread) has a queue.
  virtual kvStatus HasThreadEventQueue(DVThread* thread, bool* result) = 0;
  // Slot 4. Makes the calling thread's queue; KV_OK also when it has one already.
  // The queue goes when the thread gives it up (slot 5) or ends.
  virtual kvStatus CreateThreadEventQueue() = 0;
  // Slot 5. Runs the calling thread's pending events, then gives its queue up
  // (references held elsewhere stay valid; posting then fails).
  // KV_ERROR_NOT_AVAILABLE when it has none.
  virtual kvStatus DestroyThreadEventQueue() = 0;
  // Slot 6. Posts fn(closure) to the queue of `thread` (null: the calling thread).
  // KV_ERROR_NOT_AVAILABLE when that thread has no queue.
  virtual kvStatus PostEventToThread(DVThread* thread, kvEventFunc fn, void* closure) = 0;
  // Slot 7. Runs the calling thread's pending events (see EventQueue slot 4).
  virtual kvStatus ProcessPendingEvents(uint32_t* processed) = 0;
  // Slot 8. How many threads of this process have a queue now.
  virtual kvStatus GetEventQueueCount(uint32_t* count) = 0;
  // Slot 9. Blocks the calling thread until its queue holds an event or the
  // interval passes; *arrived says which. Stopping the runtime ends the wait at
  // once, with KV_ERROR_NOT_INITIALIZED (*arrived says whether events are still
  // pending). KV_ERROR_NOT_AVAILABLE without a queue; *arrived is false on every
  // other failure.
  virtual kvStatus WaitForEvent(DVInterval timeout, bool* arrived) = 0;
  // Slot 10. Fills the empty counted reference *result with the queue of `thread`
  // (null: the calling thread), carrying one reference for it.
  // KV_ERROR_NOT_AVAILABLE when that thread has no queue, KV_ERROR_INVALID_ARG for
  // a null or non-empty result.
  virtual kvStatus GetThreadEventQueue(DVThread* thread, kvCOMPtr<EventQueue>* result) = 0;

 protected:
  ~EventQueueService() = default;
};

// Named locks shared by every process of the user, through the IPC daemon (started
// on demand). The owner of a lock is the calling thread: each thread has its own
// connection, opened on first use and closed when the thread ends or the runtime
// stops; a thread that ends holding a lock frees it. When the daemon goes away,
// the thread's next call (or the one it is blocked in) connects again, starting
// a daemon, and reclaims what the thread holds; a lock that cannot be kept makes
// that call, and that lock's release, answer LOCK_ERROR_LOST.
// With KVIPC_CLUSTER set the locks are kept in that etcd cluster instead, shared
// across machines: each thread has a lease of its own, and besides the statuses
// below the calls may answer CLUSTER_ERROR_UNREACHABLE, CLUSTER_ERROR_NO_LEADER,
// CLUSTER_ERROR_LEASE_LOST (the lease expired: for a blocked acquire at once, and
// for each held lock's release), IPC_ERROR_TIMEOUT, KV_ERROR_INVALID_ARG (a
// malformed KVIPC_CLUSTER) and, in a build without the cluster backend (Windows),
// KV_ERROR_NOT_AVAILABLE.
class LockService : public kvISupports {
 public:
  // {9F6DBE15-D851-4B00-912A-5AC0BE88A409}
  static constexpr uint8_t kIIDTail[8] = {0x91, 0x2A, 0x5A, 0xC0, 0xBE, 0x88, 0xA4, 0x09};
  static constexpr kvID kIID = kvID::Make(0x9F6DBE15, 0xD851, 0x4B00, kIIDTail);

  static constexpr uint32_t kWait = 1;    // stand in line until granted
  static constexpr uint32_t kNoWait = 0;  // LOCK_ERROR_BUSY at once when held

  // Slot 3. Takes the named lock (a name of 1 to 255 bytes). KV_OK, or
  // KV_LOCK_ABANDONED when its previous owner went away holding it: always then,
  // never KV_OK. The daemon's memory for that is bounded: past 4,096 locks left
  // held and not yet taken again it keeps their names in a fixed-size filter, which
  // may also answer KV_LOCK_ABANDONED for a free lock never abandoned, with
  // probability (1 - e^(-4n/2^20))^4 after n such names (0.24 % after 65,536; see
  // docs/architecture.md), but never the other way round. Failures:
  // LOCK_ERROR_BUSY, LOCK_ERROR_ALREADY_HELD, LOCK_ERROR_BAD_NAME,
  // KV_ERROR_INVALID_ARG (null name, other flags), IPC_ERROR_NO_DAEMON,
  // IPC_ERROR_DISCONNECTED (the daemon went away and none could be reached),
  // LOCK_ERROR_LOST (a lock this thread held was lost with its daemon),
  // KV_ERROR_NOT_INITIALIZED (the runtime has stopped). Any thread; threads of one process may call
  // at once.
  virtual kvStatus AcquireLock(const char* name, uint32_t flags) = 0;
  // Slot 4. Gives the named lock back, and returns once the daemon has freed it
  // or handed it on, with the daemon's answer: KV_OK, LOCK_ERROR_NOT_OWNER,
  // LOCK_ERROR_LOST (this lock was lost with its daemon: someone else may have had
  // it since), and the failures above.
  virtual kvStatus ReleaseLock(const char* name) = 0;

 protected:
  ~LockService() = default;
};

#endif  // PLATFORM_ORRIMAX_SERVICES_H_
