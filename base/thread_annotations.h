#ifndef BASE_THREAD_ANNOTATIONS_H_
#define BASE_THREAD_ANNOTATIONS_H_

// Locking contracts the compiler checks: clang's -Wthread-safety (the clang build
// of CI turns it on) proves that data marked KV_GUARDED_BY is only touched with
// its mutex held. Other compilers see plain code.

#include <mutex>

#if defined(__clang__)
#define KV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KV_THREAD_ANNOTATION(x)
#endif

#define KV_CAPABILITY(x) KV_THREAD_ANNOTATION(capability(x))
#define KV_SCOPED_CAPABILITY KV_THREAD_ANNOTATION(scoped_lockable)
#define KV_GUARDED_BY(x) KV_THREAD_ANNOTATION(guarded_by(x))
#define KV_REQUIRES(...) KV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KV_ACQUIRE(...) KV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KV_RELEASE(...) KV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the analysis does not look into: for a read the owner of the data
// makes without the mutex, being the only one that writes it. Its contract says so.
#define KV_NO_THREAD_SAFETY_ANALYSIS KV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kvipc {

// std::mutex with the annotations the analysis needs (the standard library's
// own carries none). Lockable, so std::condition_variable_any waits on it. Any
// thread.
class KV_CAPABILITY("mutex") Mutex {
 public:
  void lock() KV_ACQUIRE() { mu_.lock(); }
  void unlock() KV_RELEASE() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

// Holds a Mutex for its scope.
class KV_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) KV_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() KV_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

}  // namespace kvipc

#endif  // BASE_THREAD_ANNOTATIONS_H_
