#ifndef LOCK_DRIVER_TARNWICK_H_
#define LOCK_DRIVER_TARNWICK_H_

#include <cstdint>

// What the first argument makes of a run.
struct TarnwickRole {
  bool child;
  int32_t count;  // children to start (parent); 0: the usage text
};

// The most children one run starts: 1024 children of six threads each is already
// a heavy stress run, and a larger count is far likelier a typo than a wish.
constexpr int32_t kMaxChildren = 1024;

// none -> parent of 10; exactly "-child" -> child; "-" text -> parent of
// atoi(text) (clamped to the int32 range instead of overflowing; 0 gives the
// usage text); anything else -> parent of 10.
TarnwickRole ChooseRole(int argc, char** argv);

// atoi's reading of text (blanks, a sign, digits up to the first other character),
// clamped to the int32 range.
int32_t ClampedAtoi(const char* text);

// The whole program: returns its exit status.
int TarnwickMain(int argc, char** argv);

#endif  // LOCK_DRIVER_TARNWICK_H_
