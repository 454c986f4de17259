#ifndef BASE_THREAD_EXIT_H_
#define BASE_THREAD_EXIT_H_

// What a thread leaves behind when it ends (Drovane's handle for it, its lock
// session, its event queue) is given back through the system's own thread-exit
// slots (a pthread key, a fiber-local slot), not through C++ thread_local
// destructors: with this Windows toolchain those can deadlock when threads of
// different kinds (_beginthreadex and the pthreads layer) end at the same time.

namespace kvipc {

// Runs fn(arg) when the calling thread ends, after its own code has returned, in
// the reverse order of registration: what was set up later, and may use what was
// set up before it, goes first (an event queue's pending events run while the
// thread's handle still stands). An fn may register again (an event run as the
// thread ends may open a lock session anew); that one runs next, before the
// others still waiting. Not run for the main thread when the process exits. Any
// thread.
void AtThreadExit(void (*fn)(void*), void* arg);

}  // namespace kvipc

#endif  // BASE_THREAD_EXIT_H_
