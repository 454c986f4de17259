#include <process.h>
#include <windows.h>

#include <new>

#include "drovane.h"
#include "thread_exit.h"
#include "thread_request.h"

struct DVThread {
  HANDLE handle;  // null for unjoinable and adopted threads
  void (*start)(void*);
  void* arg;
  bool joinable;
  bool adopted;  // made by DV_GetCurrentThread for a thread Drovane did not start
};

namespace {

// The calling thread's handle lives in a system thread-local slot rather than a
// C++ thread_local, and what the thread leaves goes through the thread-exit slots,
// without the C++ runtime's thread-exit machinery, which can deadlock when threads
// of _beginthreadex and of the pthreads layer end at the same time. Not a
// fiber-local slot: those may be cleared while the thread-exit slots still run.
DWORD Slot() {
  static const DWORD slot = TlsAlloc();
  return slot;
}

DVThread* Current() {
  return static_cast<DVThread*>(TlsGetValue(Slot()));
}

// Registered first, so it runs last of what the thread leaves: events its queue
// runs as it ends still see its own handle. An unjoinable or adopted thread's
// handle is freed here, so a later thread cannot be handed the same address while
// this one is still alive; a joinable one's goes when it is joined.
void ForgetCurrent(void* p) {
  auto* t = static_cast<DVThread*>(p);
  if (Current() == t) TlsSetValue(Slot(), nullptr);
  if (t->adopted || !t->joinable) delete t;
}

unsigned __stdcall ThreadMain(void* p) {
  auto* t = static_cast<DVThread*>(p);
  TlsSetValue(Slot(), t);
  kvipc::AtThreadExit(ForgetCurrent, t);
  t->start(t->arg);
  return 0;
}

}  // namespace

DVThread* DV_CreateThread(DVThreadType type, void (*start)(void*), void* arg,
                          DVThreadPriority priority, DVThreadScope scope, DVThreadState state,
                          uint32_t stackSize) {
  (void)priority;
  (void)scope;
  if (!IsValidThreadRequest(type, start, state)) return nullptr;
  auto* t = new (std::nothrow) DVThread{};
  if (t == nullptr) return nullptr;
  t->start = start;
  t->arg = arg;
  t->joinable = state == DV_JOINABLE_THREAD;
  // Created suspended, so that an unjoinable thread cannot end and free its handle
  // before the handle is returned here.
  uintptr_t h = _beginthreadex(nullptr, stackSize, ThreadMain, t, CREATE_SUSPENDED, nullptr);
  if (h == 0) {
    delete t;
    return nullptr;
  }
  HANDLE handle = reinterpret_cast<HANDLE>(h);
  if (t->joinable) t->handle = handle;
  ResumeThread(handle);
  if (!t->joinable) CloseHandle(handle);
  return t;
}

kvStatus DV_JoinThread(DVThread* thread) {
  if (thread == nullptr || !thread->joinable || thread->adopted || thread == Current())
    return DV_ERROR_NO_THREAD;
  if (WaitForSingleObject(thread->handle, INFINITE) != WAIT_OBJECT_0) return DV_ERROR_NO_THREAD;
  CloseHandle(thread->handle);
  delete thread;
  return KV_OK;
}

DVThread* DV_GetCurrentThread() {
  if (DVThread* t = Current()) return t;
  auto* t = new DVThread{};
  t->adopted = true;
  TlsSetValue(Slot(), t);
  kvipc::AtThreadExit(ForgetCurrent, t);
  return t;
}
