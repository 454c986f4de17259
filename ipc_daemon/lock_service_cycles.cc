// Cycles of waits in the lock service's table (wait_graph.h): an acquire that
// must wait is refused at once when its wait would close one.

#include <cstdio>

#include "lock_service.h"
#include "wait_graph.h"
#include "wire.h"

namespace kvipc {
namespace {

ClientHandle Client(WaitClient c) {
  return static_cast<ClientHandle>(const_cast<void*>(c));
}
const Lock* Of(WaitLock l) {
  return static_cast<const Lock*>(l);
}

// The table as the search sees it.
class TableView final : public WaitView {
 public:
  TableView(const LockEntries& entries, const LockActors& actors)
      : entries_(entries), actors_(actors) {}

  void WaitsOf(WaitClient client, std::vector<WaitLock>* out) const override {
    auto it = entries_.clients().find(Client(client));
    if (it != entries_.clients().end())
      out->insert(out->end(), it->second.waiting.begin(), it->second.waiting.end());
  }
  void ActorsOf(WaitClient client, std::vector<WaitClient>* out) const override {
    if (const auto* actors = actors_.ActorsOf(Client(client)))
      out->insert(out->end(), actors->begin(), actors->end());
  }
  void HoldersOf(WaitLock lock, std::vector<WaitClient>* out) const override {
    if (Of(lock)->owner != nullptr) out->push_back(Of(lock)->owner);
    for (const LockReader& r : Of(lock)->readers) out->push_back(r.client);
  }
  size_t LineLength(WaitLock lock) const override { return Of(lock)->waiters.size(); }
  WaitClient InLine(WaitLock lock, size_t place, bool* shared) const override {
    const LockWaiter& w = Of(lock)->waiters[place];
    *shared = w.shared;
    return w.client;
  }

 private:
  const LockEntries& entries_;
  const LockActors& actors_;
};

// The most of a cycle's line that a refusal carries.
constexpr size_t kMaxReason = 4096;

}  // namespace

bool LockService::RefusedAsDeadlock(Lock* l, ClientHandle client, uint64_t now_ns, bool shared) {
  // Only a client that holds, waits or acts for another can be waited for, so
  // only then can its wait come round to itself: any other waits unasked.
  const ClientLocks& mine = entries_.Of(client);
  if (mine.held.empty() && mine.waiting.empty() && !actors_.Acts(client)) return false;
  const std::vector<WaitStep> cycle =
      FindWaitCycle(TableView(entries_, actors_), client, l, shared);
  if (cycle.empty()) return false;
  auto who = [&](WaitClient c) {
    IPCClientInfo info{};
    methods_->GetClientInfo(Client(c), &info);
    char text[96];
    snprintf(text, sizeof(text), "pid %u (thread %llu, client %u)", info.processId,
             static_cast<unsigned long long>(info.threadId), info.clientId);
    return std::string(text);
  };
  auto name = [](WaitLock lock) { return LockNotes::LogName(*Of(lock)->name); };
  std::string reason = DescribeWaitCycle(cycle, who, name);
  if (reason.size() > kMaxReason) reason = reason.substr(0, kMaxReason - 3) + "...";
  notes_.Note(LockEventKind::kDeadlock, l, client, now_ns);
  Writer w;
  w.Header(kLockAcquire, LOCK_ERROR_DEADLOCK);
  w.Bytes(reason.data(), reason.size());
  methods_->SendMsg(client, &kLockServiceTarget, w.data().data(), uint32_t(w.data().size()));
  entries_.DropIfFree(l);
  return true;
}

void LockService::Vouch(ClientHandle client, std::string_view secret) {
  AnswerClaim(actors_.Vouch(client, secret));
}

void LockService::ActFor(ClientHandle client, std::string_view secret) {
  AnswerClaim(actors_.Claim(client, secret));
}

void LockService::AnswerClaim(const LockActors::Answer& answer) {
  if (answer.claimant != nullptr)
    Reply(answer.claimant, kLockActFor, answer.linked ? KV_OK : KV_ERROR_INVALID_ARG);
}

}  // namespace kvipc
