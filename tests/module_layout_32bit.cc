// Compiled with -m32 by the native build: the module tables as the 32-bit target
// lays them out, with the figures written out here rather than taken from the
// header that defines them.

#include <cstddef>

#include "ipc_module.h"

static_assert(sizeof(void*) == 4, "this check is compiled for a 4-byte pointer");
static_assert(sizeof(ModuleMethods) == 24, "ModuleMethods is 24 bytes on the 32-bit target");
static_assert(sizeof(ModuleEntry) == 20, "ModuleEntry is 20 bytes on the 32-bit target");
static_assert(offsetof(ModuleEntry, methods) == 16,
              "the methods pointer follows the 16-byte target");
static_assert(offsetof(DaemonMethods, SendMsg) == 8, "SendMsg is DaemonMethods entry 2, at byte 8");
static_assert(offsetof(DaemonMethods, GetClientID) == 24,
              "GetClientID is DaemonMethods entry 6, at byte 24");
