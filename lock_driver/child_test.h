#ifndef LOCK_DRIVER_CHILD_TEST_H_
#define LOCK_DRIVER_CHILD_TEST_H_

#include "drovane.h"
#include "orrimax_services.h"

// The lock names, one worker each, in start order; closed by a null entry.
extern const char* const kLockNames[];

// The lock service for the workers: set by DoTest before the first worker starts
// and cleared after the last join; workers only read it. Holds no reference.
extern LockService* gLockService;

// The child's lock test: the two event-queue calls, the lock service, one worker
// per lock name, all joined. KV_OK, or the failed status of an event-queue step.
// Main thread; Orrimax must be started.
kvStatus DoTest();

// A worker: waits, takes its lock (arg: a name from kLockNames), holds it a while,
// gives it back, logging each step.
void TestThread(void* arg);

// How DoTest starts its workers: DV_CreateThread unless a test replaced it.
extern DVThread* (*gCreateWorkerThread)(DVThreadType, void (*)(void*), void*, DVThreadPriority,
                                        DVThreadScope, DVThreadState, uint32_t);

#endif  // LOCK_DRIVER_CHILD_TEST_H_
