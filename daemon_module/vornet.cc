// Vornet: logs every call the daemon makes into it and answers every message with
// "pong" and its terminating zero, sent back to the sender under Vornet's own target.

#include <climits>
#include <cstdio>
#include <cstring>

#include "ipc_module.h"

namespace Vornet {
namespace {

constexpr uint8_t kTargetTail[8] = {0xAD, 0xBA, 0xF2, 0x41, 0xD1, 0x12, 0x8F, 0xB8};
constexpr kvID kTargetID = kvID::Make(0xE628FC6E, 0xA6A7, 0x48C7, kTargetTail);

constexpr char kReply[] = "pong";

const DaemonMethods* gDaemonMethods = nullptr;

void Init() {
  printf("*** Vornet::Init\n");
}

void Shutdown() {
  printf("*** Vornet::Shutdown\n");
}

void HandleMsg(ClientHandle client, const kvID* target, const void* data, uint32_t dataLen) {
  (void)target;  // the reply always goes out under Vornet's own target
  const char* text = static_cast<const char*>(data);
  size_t shown = text != nullptr ? strnlen(text, dataLen) : 0;
  if (shown > INT_MAX) shown = INT_MAX;  // what a printf precision can hold
  printf("*** Vornet::HandleMsg [%.*s]\n", static_cast<int>(shown), text ? text : "");
  gDaemonMethods->SendMsg(client, &kTargetID, kReply, sizeof(kReply));
}

void ClientUp(ClientHandle client) {
  printf("*** Vornet::ClientUp [%u]\n", gDaemonMethods->GetClientID(client));
}

void ClientDown(ClientHandle client) {
  printf("*** Vornet::ClientDown [%u]\n", gDaemonMethods->GetClientID(client));
}

constexpr ModuleMethods kMethods = {kIPCMethodsVersion, Init,     Shutdown,
                                    HandleMsg,          ClientUp, ClientDown};
constexpr ModuleEntry kEntries[1] = {{kTargetID, &kMethods}};

}  // namespace
}  // namespace Vornet

IPC_MODULE_EXPORT uint32_t IPC_GetModules(const DaemonMethods* daemonMethods,
                                          const ModuleEntry** entries) {
  Vornet::gDaemonMethods = daemonMethods;
  *entries = Vornet::kEntries;
  return 1;
}
