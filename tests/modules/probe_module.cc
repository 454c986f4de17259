// A plug-in for the daemon's tests, built several ways from this one source.
//
// PROBE_KIND selects what the library is:
//   1  a working module that exercises every DaemonMethods entry on request
//   2  a module whose IPC_GetModules returns no entries
//   3  a module whose methods table has major version 2
//   4  a module that claims Vornet's target
//   5  a library without the IPC_GetModules export
//   6  a module that claims 0xFFFFFFFF entries (it has one)
//   7  a module that claims 100000 entries (it has one)
//   8  a module with a real table of 256 entries, the most a module may have
//   9  a module with a real table of 257 entries
//
// The working module answers text commands sent to its target:
//   "info"       -> "id=<id> pid=<pid> tid=<tid> count=<clients>"
//   "log TEXT"   -> writes TEXT to the daemon's log, answers "logged"
//   "kick"       -> disconnects the sender
//   "gone ID"    -> SendMsg to client ID, answers "status=<hex>"
//   "thread"     -> calls SendMsg from another thread, answers "status=<hex>"
//   "stall MS"   -> answers "stalling", then holds the dispatch thread for MS
//                   milliseconds

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "ipc_module.h"

namespace {

constexpr uint8_t kProbeTail[8] = {0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22};
constexpr kvID kProbeTarget = kvID::Make(0x0BADF00D, 0x1234, 0x5678, kProbeTail);
#if PROBE_KIND == 4
constexpr uint8_t kVornetTail[8] = {0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
constexpr kvID kVornetTarget = kvID::Make(0xE628FC6E, 0xA6A7, 0x48C7, kVornetTail);
#endif

const DaemonMethods* gMethods = nullptr;

void Answer(ClientHandle client, const std::string& text) {
  gMethods->SendMsg(client, &kProbeTarget, text.c_str(), uint32_t(text.size() + 1));
}

std::string Hex(kvStatus s) {
  char buf[16];
  snprintf(buf, sizeof(buf), "%x", s);
  return buf;
}

void HandleMsg(ClientHandle client, const kvID*, const void* data, uint32_t len) {
  std::string cmd(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), len));
  if (cmd == "info") {
    IPCClientInfo info{};
    kvStatus s = gMethods->GetClientInfo(client, &info);
    Answer(client, "status=" + Hex(s) + " id=" + std::to_string(info.clientId) + " pid=" +
                       std::to_string(info.processId) + " tid=" + std::to_string(info.threadId) +
                       " count=" + std::to_string(gMethods->GetClientCount()));
  } else if (cmd.rfind("log ", 0) == 0) {
    gMethods->LogMessage(cmd.c_str() + 4);
    Answer(client, "logged");
  } else if (cmd.rfind("stall ", 0) == 0) {
    Answer(client, "stalling");
    std::this_thread::sleep_for(std::chrono::milliseconds(atoi(cmd.c_str() + 6)));
  } else if (cmd == "kick") {
    gMethods->DisconnectClient(client);
    // Once scheduled, the client no longer takes messages.
    kvStatus s = gMethods->SendMsg(client, &kProbeTarget, "late", 5);
    fprintf(stderr, "probe: send after kick: %x\n", s);
  } else if (cmd.rfind("gone ", 0) == 0) {
    uintptr_t id = std::stoul(cmd.substr(5));
    kvStatus s = gMethods->SendMsg(reinterpret_cast<ClientHandle>(id), &kProbeTarget, "x", 2);
    Answer(client, "status=" + Hex(s) + " id=" +
                       std::to_string(gMethods->GetClientID(reinterpret_cast<ClientHandle>(id))));
  } else if (cmd == "thread") {
    kvStatus s = KV_OK;
    std::thread t([&] { s = gMethods->SendMsg(client, &kProbeTarget, "x", 2); });
    t.join();
    Answer(client, "status=" + Hex(s));
  } else {
    Answer(client, "unknown");
  }
}

void Nothing() {}
void NothingFor(ClientHandle) {}

#if PROBE_KIND == 3
constexpr uint32_t kVersion = 0x00020000u;
#else
constexpr uint32_t kVersion = kIPCMethodsVersion;
#endif
constexpr ModuleMethods kMethods = {kVersion, Nothing, Nothing, HandleMsg, NothingFor, NothingFor};
#if PROBE_KIND == 4
constexpr ModuleEntry kEntries[1] = {{kVornetTarget, &kMethods}};
#else
constexpr ModuleEntry kEntries[1] = {{kProbeTarget, &kMethods}};
#endif

}  // namespace

// Kind 5 exports the function under another name, which the daemon must not take.
#if PROBE_KIND == 5
#define PROBE_EXPORT_NAME IPC_GetModulesByAnotherName
#else
#define PROBE_EXPORT_NAME IPC_GetModules
#endif
IPC_MODULE_EXPORT uint32_t PROBE_EXPORT_NAME(const DaemonMethods* daemonMethods,
                                             const ModuleEntry** entries) {
  gMethods = daemonMethods;
  *entries = kEntries;
#if PROBE_KIND == 8 || PROBE_KIND == 9
  // Targets of their own, each entry a real one.
  constexpr uint32_t kCount = PROBE_KIND == 8 ? 256 : 257;
  static ModuleEntry table[kCount];
  constexpr uint8_t kTail[8] = {0x9E, 0x1A, 0x33, 0x70, 0x5C, 0x2B, 0x41, PROBE_KIND};
  for (uint32_t i = 0; i < kCount; ++i)
    table[i] = {kvID::Make(0x7AB1E000u + i, 0x1E57, 0x0257, kTail), &kMethods};
  *entries = table;
  return kCount;
#elif PROBE_KIND == 6
  return 0xFFFFFFFFu;
#elif PROBE_KIND == 7
  return 100000;
#else
  return PROBE_KIND == 2 ? 0 : 1;
#endif
}
