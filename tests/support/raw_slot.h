#ifndef TESTS_SUPPORT_RAW_SLOT_H_
#define TESTS_SUPPORT_RAW_SLOT_H_

// Calls slot `slot` of an object's table directly, the way a binary caller that
// knows only the slot numbers would.

namespace kvtest {

template <class R, class... A>
R CallSlot(void* obj, int slot, A... args) {
  void** table = *static_cast<void***>(obj);
#if defined(_WIN32) && defined(__i386__)
  // Methods take `this` in ECX and clean their stack (thiscall). A fastcall
  // pointer with a dummy second argument (EDX) makes the same call.
  using Fn = R(__attribute__((fastcall))*)(void*, int, A...);
  return reinterpret_cast<Fn>(table[slot])(obj, 0, args...);
#else
  using Fn = R (*)(void*, A...);
  return reinterpret_cast<Fn>(table[slot])(obj, args...);
#endif
}

}  // namespace kvtest

#endif  // TESTS_SUPPORT_RAW_SLOT_H_
