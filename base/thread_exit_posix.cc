#include <pthread.h>

#include <utility>
#include <vector>

#include "thread_exit.h"

namespace kvipc {
namespace {

using Exits = std::vector<std::pair<void (*)(void*), void*>>;

void RunExits(void* p) {
  auto* exits = static_cast<Exits*>(p);
  for (const auto& [fn, arg] : *exits) fn(arg);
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
