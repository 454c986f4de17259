#include <process.h>
#include <windows.h>

#include <new>

#include "drovane.h"

struct DVThread {
  HANDLE handle;  // null for unjoinable and adopted threads
  void (*start)(void*);
  void* arg;
  bool joinable;
  bool adopted;  // made by DV_GetCurrentThread for a thread Drovane did not start
};

namespace {

thread_local DVThread* tCurrent = nullptr;

// Frees the handle of an adopted thread when that thread ends, so a later thread
// cannot be handed the same address while this one is still alive.
struct AdoptedHandle {
  DVThread* handle = nullptr;
  ~AdoptedHandle() {
    delete handle;
    tCurrent = nullptr;
  }
};
thread_local AdoptedHandle tAdopted;

unsigned __stdcall ThreadMain(void* p) {
  auto* t = static_cast<DVThread*>(p);
  tCurrent = t;
  t->start(t->arg);
  tCurrent = nullptr;
  if (!t->joinable) delete t;
  return 0;
}

}  // namespace

DVThread* DV_CreateThread(DVThreadType type, void (*start)(void*), void* arg,
                          DVThreadPriority priority, DVThreadScope scope, DVThreadState state,
                          uint32_t stackSize) {
  (void)priority;
  (void)scope;
  if (start == nullptr || type != DV_USER_THREAD) return nullptr;
  if (state != DV_JOINABLE_THREAD && state != DV_UNJOINABLE_THREAD) return nullptr;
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
  if (thread == nullptr || !thread->joinable || thread->adopted || thread == tCurrent)
    return DV_ERROR_NO_THREAD;
  if (WaitForSingleObject(thread->handle, INFINITE) != WAIT_OBJECT_0) return DV_ERROR_NO_THREAD;
  CloseHandle(thread->handle);
  delete thread;
  return KV_OK;
}

DVThread* DV_GetCurrentThread() {
  if (tCurrent != nullptr) return tCurrent;
  auto* t = new DVThread{};
  t->adopted = true;
  tAdopted.handle = t;
  tCurrent = t;
  return t;
}
