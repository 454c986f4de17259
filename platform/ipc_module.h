#ifndef PLATFORM_IPC_MODULE_H_
#define PLATFORM_IPC_MODULE_H_

// The tables through which the IPC daemon and its modules meet. A module is a
// shared library that exports IPC_GetModules; the lock service built into the
// daemon registers through the same tables. The layouts are a binary contract:
// fields in this order, no gaps, every field but a version or a target one pointer.

#include <cstddef>
#include <cstdint>

#include "kv_id.h"
#include "kv_status.h"

// Names one connected client. The daemon hands these out and resolves them; a
// module only passes them back. A handle whose client has gone resolves to nothing,
// so calls with it fail instead of touching freed state.
typedef struct IPCClient* ClientHandle;

// The version both tables carry: major 1, minor 0. The daemon refuses a module whose
// major version differs.
constexpr uint32_t kIPCMethodsVersion = 0x00010000u;
constexpr uint32_t IPC_MajorVersion(uint32_t version) {
  return version >> 16;
}

// A module's handlers. The daemon calls all of them on its one dispatch thread, so
// a module never sees two calls at once. `target` and `data` are valid only during
// the call.
struct ModuleMethods {
  uint32_t version;  // kIPCMethodsVersion
  void (*init)(void);
  void (*shutdown)(void);
  void (*handleMsg)(ClientHandle client, const kvID* target, const void* data, uint32_t dataLen);
  void (*clientUp)(ClientHandle client);
  void (*clientDown)(ClientHandle client);
};

// One target a module serves and the handlers for it.
struct ModuleEntry {
  kvID target;
  const ModuleMethods* methods;
};

// What the daemon tells about a client (DaemonMethods::GetClientInfo).
struct IPCClientInfo {
  uint32_t clientId;
  uint32_t processId;      // as the client said in its hello
  uint64_t threadId;       // the client's thread that opened the connection
  uint64_t connectedAtMs;  // daemon's monotonic clock, milliseconds
};

// The daemon's services to modules. Every function may be called only on the
// dispatch thread, from inside a handler; elsewhere it fails with
// KV_ERROR_WRONG_THREAD (or returns 0 / does nothing where it returns no status).
struct DaemonMethods {
  uint32_t version;  // kIPCMethodsVersion
  // Fills *info for a connected client. IPC_ERROR_NO_CLIENT when it has gone.
  kvStatus (*GetClientInfo)(ClientHandle client, IPCClientInfo* info);
  // Queues one frame (target, payload) to the client; the daemon writes it out
  // without blocking. IPC_ERROR_NO_CLIENT when the client has gone,
  // IPC_ERROR_TOO_LARGE past the frame size limit.
  kvStatus (*SendMsg)(ClientHandle client, const kvID* target, const void* data, uint32_t dataLen);
  // Disconnects the client once the current handler returns; every module then
  // gets clientDown for it. IPC_ERROR_NO_CLIENT when it has gone already.
  kvStatus (*DisconnectClient)(ClientHandle client);
  // The number of clients connected now.
  uint32_t (*GetClientCount)(void);
  // Writes one line (a line end is added) to the daemon's own message stream.
  void (*LogMessage)(const char* line);
  // The client's id (from 1 upward, never reused while the daemon runs), or 0 for a
  // client that has gone.
  uint32_t (*GetClientID)(ClientHandle client);
};

// The one export of a module. Stores `daemonMethods` for the module's handlers to
// use, writes the address of the module's entry array through `entries` and returns
// the number of entries. The daemon calls it before any handler, on the dispatch
// thread.
typedef uint32_t (*IPC_GetModulesFunc)(const DaemonMethods* daemonMethods,
                                       const ModuleEntry** entries);
constexpr const char kIPCGetModulesSymbol[] = "IPC_GetModules";

// Marks a module's IPC_GetModules for export under its plain name; modules build
// with hidden visibility so that nothing else is exported.
#ifdef _WIN32
#define IPC_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define IPC_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The tables are read across the library boundary: pin their layout in pointer
// units on every build, and in bytes on a 4-byte-pointer build.
constexpr size_t kPtr = sizeof(void*);
static_assert(offsetof(ModuleMethods, init) == kPtr && sizeof(ModuleMethods) == 6 * kPtr);
static_assert(offsetof(ModuleEntry, methods) == 16 && sizeof(ModuleEntry) == 16 + kPtr);
static_assert(offsetof(DaemonMethods, GetClientInfo) == 1 * kPtr);
static_assert(offsetof(DaemonMethods, SendMsg) == 2 * kPtr);
static_assert(offsetof(DaemonMethods, GetClientID) == 6 * kPtr);
static_assert(sizeof(DaemonMethods) == 7 * kPtr);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ModuleMethods) == 24 && sizeof(ModuleEntry) == 20);
static_assert(offsetof(DaemonMethods, SendMsg) == 8 && offsetof(DaemonMethods, GetClientID) == 24);
#endif

#endif  // PLATFORM_IPC_MODULE_H_
