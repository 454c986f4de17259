#include <pthread.h>

#include <utility>
#include <vector>

#include "thread_exit.h"

namespace kvipc {
namespace {

using Exits = std::vector<std::pair<void (*)(void*), void*>>;

pthread_key_t Key();

// The key's value is cleared before this runs; it is put back while the exits
// run so that one registered meanwhile joins this list, and cleared again at the
// end, so that the key's destructor is not called a second time.
void RunExits(void* p) {
  auto* exits = static_cast<Exits*>(p);
  pthread_setspecific(Key(), exits);
  while (!exits->empty()) {
    auto [fn, arg] = exits->back();
    exits->pop_back();
    fn(arg);
  }
  pthread_setspecific(Key(), nullptr);
  delete exits;
}

pthread_key_t Key() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, RunExits);
    return k;
  }();
  return key;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  auto* exits = static_cast<Exits*>(pthread_getspecific(Key()));
  if (exits == nullptr) {
    exits = new Exits;
    pthread_setspecific(Key(), exits);
  }
  exits->push_back({fn, arg});
}

}  // namespace kvipc
