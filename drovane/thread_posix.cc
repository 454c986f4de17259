#include <pthread.h>

#include <new>

#include "drovane.h"
#include "thread_exit.h"
#include "thread_request.h"

struct DVThread {
  pthread_t id;
  void (*start)(void*);
  void* arg;
  bool joinable;
  bool adopted;  // made by DV_GetCurrentThread for a thread Drovane did not start
};

namespace {

thread_local DVThread* tCurrent = nullptr;

// Registered first, so it runs last of what the thread leaves: events its queue
// runs as it ends still see its own handle. An unjoinable or adopted thread's
// handle is freed here, so a later thread cannot be handed the same address while
// this one is still alive; a joinable one's goes when it is joined.
void ForgetCurrent(void* p) {
  auto* t = static_cast<DVThread*>(p);
  if (tCurrent == t) tCurrent = nullptr;
  if (t->adopted || !t->joinable) delete t;
}

void* ThreadMain(void* p) {
  auto* t = static_cast<DVThread*>(p);
  tCurrent = t;
  kvipc::AtThreadExit(ForgetCurrent, t);
  t->start(t->arg);
  return nullptr;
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

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, stackSize);
  if (!t->joinable) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = pthread_create(&t->id, &attr, ThreadMain, t);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete t;
    return nullptr;
  }
  return t;
}

kvStatus DV_JoinThread(DVThread* thread) {
  if (thread == nullptr || !thread->joinable || thread->adopted || thread == tCurrent)
    return DV_ERROR_NO_THREAD;
  if (pthread_join(thread->id, nullptr) != 0) return DV_ERROR_NO_THREAD;
  delete thread;
  return KV_OK;
}

DVThread* DV_GetCurrentThread() {
  if (tCurrent != nullptr) return tCurrent;
  auto* t = new DVThread{};
  t->id = pthread_self();
  t->adopted = true;
  tCurrent = t;
  kvipc::AtThreadExit(ForgetCurrent, t);
  return t;
}
