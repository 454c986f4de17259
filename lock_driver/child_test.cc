#include "child_test.h"

#include "log.h"

const char* const kLockNames[] = {"foopy", "test", "1", "xyz", "quov4ever", nullptr};

LockService* gLockService = nullptr;

DVThread* (*gCreateWorkerThread)(DVThreadType, void (*)(void*), void*, DVThreadPriority,
                                 DVThreadScope, DVThreadState, uint32_t) = DV_CreateThread;

namespace {

// Larger than the name table, so that a null slot always ends the join walk.
constexpr int kThreadSlots = 10;
static_assert(sizeof(kLockNames) / sizeof(kLockNames[0]) <= kThreadSlots,
              "the name table must stay shorter than the thread table");

}  // namespace

void TestThread(void* arg) {
  const char* name = static_cast<const char*>(arg);
  LogMsg("entering TestThread [lock=%s]\n", name);
  RandomSleep(1000, 1100);
  // Without a lock service there is nothing to call: report that as the acquire's
  // failure instead of calling through a null pointer.
  kvStatus rv = gLockService != nullptr ? gLockService->AcquireLock(name, LockService::kWait)
                                        : KV_ERROR_NOT_AVAILABLE;
  if (KV_FAILED(rv)) {
    LogMsg("failed to acquire lock [rv=%x]\n", rv);
  } else {
    RandomSleep(500, 1000);
    rv = gLockService->ReleaseLock(name);
    if (KV_FAILED(rv)) LogMsg("failed to release lock [rv=%x]\n", rv);
  }
  LogMsg("exiting TestThread [lock=%s rv=%x]\n", name, rv);
}

kvStatus DoTest() {
  kvStatus rv = KV_OK;
  kvCOMPtr<EventQueueService> eventQService =
      kvGetServiceByContractID(KV_EVENT_QUEUE_SERVICE_CONTRACTID, nullptr, &rv);
  if (KV_FAILED(rv)) return rv;
  rv = eventQService->CreateThreadEventQueue();
  if (KV_FAILED(rv)) return rv;
  kvCOMPtr<EventQueue> eventQ;
  rv = eventQService->GetThreadEventQueue(nullptr, &eventQ);
  if (KV_FAILED(rv)) return rv;
  kvCOMPtr<LockService> lockService = kvGetServiceByContractID(KV_LOCK_SERVICE_CONTRACTID, nullptr);
  gLockService = lockService.get();

  // Started workers fill the slots from 0 without gaps, so the walk to the first
  // null slot joins every one of them even when one could not be started.
  DVThread* threads[kThreadSlots] = {};
  int started = 0;
  for (int i = 0; kLockNames[i] != nullptr; ++i) {
    DVThread* t = gCreateWorkerThread(DV_USER_THREAD, TestThread, const_cast<char*>(kLockNames[i]),
                                      DV_PRIORITY_NORMAL, DV_GLOBAL_THREAD, DV_JOINABLE_THREAD, 0);
    if (t != nullptr)
      threads[started++] = t;
    else
      LogMsg("failed to start TestThread [lock=%s]\n", kLockNames[i]);
  }
  for (int i = 0; i < kThreadSlots && threads[i] != nullptr; ++i) {
    DV_JoinThread(threads[i]);
    threads[i] = nullptr;
  }
  gLockService = nullptr;
  LogMsg("joined with all threads; exiting DoTest\n");
  // The counted references release as they go out of scope, the latest first.
  return KV_OK;
}
