#include <windows.h>

#include <utility>
#include <vector>

#include "thread_exit.h"

namespace kvipc {
namespace {

using Exits = std::vector<std::pair<void (*)(void*), void*>>;

DWORD Slot();

// The slot keeps its value while the exits run, so that one registered meanwhile
// joins this list; it is cleared at the end.
void WINAPI RunExits(void* p) {
  auto* exits = static_cast<Exits*>(p);
  if (exits == nullptr) return;
  FlsSetValue(Slot(), exits);
  while (!exits->empty()) {
    auto [fn, arg] = exits->back();
    exits->pop_back();
    fn(arg);
  }
  FlsSetValue(Slot(), nullptr);
  delete exits;
}

DWORD Slot() {
  static const DWORD slot = FlsAlloc(RunExits);
  return slot;
}

}  // namespace

void AtThreadExit(void (*fn)(void*), void* arg) {
  auto* exits = static_cast<Exits*>(FlsGetValue(Slot()));
  if (exits == nullptr) {
    exits = new Exits;
    FlsSetValue(Slot(), exits);
  }
  exits->push_back({fn, arg});
}

}  // namespace kvipc
