#ifndef BASE_THREAD_EXIT_H_
#define BASE_THREAD_EXIT_H_

// What a thread leaves behind when it ends (its lock session, its event queue)
// is given back through the system's own thread-exit slots (a pthread key, a
// fiber-local slot), not through C++ thread_local destructors: with this Windows
// toolchain those can deadlock when threads of different kinds (_beginthreadex and
// the pthreads layer) end at the same time. Drovane keeps the calling thread's
// handle the same way.

namespace kvipc {

// Runs fn(arg) when the calling thread ends, after its own code has returned, in
// the order registered. Not run for the main thread when the process exits. Any
// thread.
void AtThreadExit(void (*fn)(void*), void* arg);

}  // namespace kvipc

#endif  // BASE_THREAD_EXIT_H_
