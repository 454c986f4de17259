#include <windows.h>

#include <utility>
#include <vector>

#include "thread_exit.h"

namespace kvipc {
namespace {

using Exits = std::vector<std::pair<void (*)(void*), void*>>;

void WINAPI RunExits(void* p) {
  auto* exits = static_cast<Exits*>(p);
  if (exits == nullptr) return;
  for (const auto& [fn, arg] : *exits) fn(arg);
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
