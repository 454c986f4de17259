/*
 * Runs in one of two roles, chosen from the first argument: a parent that starts child processes
 * and waits for them, or a child that runs the lock test between Orrimax's start and shutdown. The
 * parent starts its whole set before waiting for the first, so the children overlap and compete.
 */
#include "tarnwick.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "child_test.h"
#include "drovane.h"
#include "log.h"
#include "orrimax.h"

namespace {

constexpr int32_t kDefaultChildren = 10;

int RunChild() {
  // Equal bounds make the span 0, so this waits exactly one second.
  RandomSleep(1000, 1000);
  LogMsg("running child test\n");
  KV_InitOrrimax2(nullptr, nullptr, nullptr);
  DoTest();
  KV_ShutdownOrrimax(nullptr);
  return 0;
}

int RunParent(int32_t count) {
  // A mistyped count must not start processes until the machine gives out: refuse
  // it before the first child, and before the pause, so the answer comes at once.
  if (count > kMaxChildren) {
    LogMsg("cannot start %d child processes: the most is %d\n", count, kMaxChildren);
    return 1;
  }
  LogMsg("sleeping for 1 second\n");
  DV_Sleep(DV_SecondsToInterval(1));
  // A negative count, as from "--5", yields no slots: both loops are skipped and the result is 0.
  size_t slots = count > 0 ? size_t(count) : 0;
  DVProcess** processes = nullptr;
  if (slots > 0) {
    processes = static_cast<DVProcess**>(calloc(slots, sizeof(DVProcess*)));
    if (processes == nullptr) {
      LogMsg("cannot make a table for %d child processes\n", count);
      return 1;
    }
  }
  char program[] = "./Tarnwick";
  char childSwitch[] = "-child";
  char* childArgs[] = {program, childSwitch, nullptr};
  bool allStarted = true;
  for (size_t i = 0; i < slots; ++i) {
    LogMsg("spawning child test\n");
    processes[i] = DV_CreateProcess(program, childArgs, nullptr, nullptr);
    if (processes[i] == nullptr) {
      LogMsg("failed to start child test from %s\n", program);
      // A failed start does not end the loop; the null slot is passed over when waiting, and the
      // exit status becomes 1.
      allStarted = false;
    }
  }
  for (size_t i = 0; i < slots; ++i) {
    if (processes[i] == nullptr) continue;  // never started: nothing to wait for
    int32_t exitCode = 0;
    DV_WaitProcess(processes[i], &exitCode);
  }
  free(processes);
  return allStarted ? 0 : 1;
}

}  // namespace

int32_t ClampedAtoi(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    // Stopping here keeps value under 2.2e10, so int64_t cannot overflow. The + 1 lets -2147483648
    // be read exactly.
    if (value > int64_t(INT32_MAX) + 1) break;  // past the range either way
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

TarnwickRole ChooseRole(int argc, char** argv) {
  if (argc < 2) return {false, kDefaultChildren};
  if (strcmp(argv[1], "-child") == 0) return {true, 0};
  // "-5" gives 5; "-" and "-abc" have no digits, so they give 0 and lead to the usage text.
  if (argv[1][0] == '-') return {false, ClampedAtoi(argv[1] + 1)};
  return {false, kDefaultChildren};
}

int TarnwickMain(int argc, char** argv) {
  LogMsg("entering main\n");
  TarnwickRole role = ChooseRole(argc, argv);
  if (role.child) return RunChild();
  if (role.count == 0) {
    printf("### usage: Tarnwick [-N]\nwhere, N is the number of test processes to spawn.\n");
    return -1;
  }
  return RunParent(role.count);
}
