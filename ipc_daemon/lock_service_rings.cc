// The lock service's side of the sessions' event rings (lock_rings.h,
// ipc/table/event_ring.h): while anyone observes, what sessions record of the
// grants and releases they make through their words joins the daemon's own events,
// in time order, so that watching leaves the locks on their words.

#include <cstdio>

#include "lock_service.h"
#include "wire.h"

namespace kvipc {
namespace {

// Rings in the region: a session past them takes the daemon's path while it is
// observed, as every session did before the rings.
constexpr uint32_t kRings = 128;
// A ring that leaves events open longer than this (its session stopped in the
// middle of one call) holds back the other events no more. A session merely
// descheduled on a loaded machine stays well within it: past it, the event it
// then ends is sent after later ones.
constexpr uint64_t kHoldBoundNs = 1'000'000'000;

}  // namespace

void LockService::StartRings() {
  std::string why;
  if (!rings_.Start(words_.place() + "-rings", kRings, &why))
    methods_->LogMessage(("no event rings: observed locks go through the daemon: " + why).c_str());
}

void LockService::RingAnswer(ClientHandle client) {
  int64_t ring = rings_.on() && words_.TagIfAny(client) != 0 ? rings_.RingFor(client) : -1;
  if (ring < 0) {
    Reply(client, kLockRing, KV_ERROR_NOT_AVAILABLE);
    return;
  }
  Writer w;
  w.Header(kLockRing, KV_OK);
  w.U32(uint32_t(ring));
  std::string payload = w.data() + rings_.place();
  SendWithRegion(client, payload, rings_.region().descriptor());
}

void LockService::DrainRings(bool before_request) {
  if (!notes_.observed() || rings_.given().empty()) {
    notes_.Flush(0);
    return;
  }
  const uint64_t now = LockClockNs();
  const uint64_t every_ns = uint64_t(options_.ring_drain_ms) * 1'000'000;
  if (before_request || (every_ns != 0 && now - last_drain_ns_ >= every_ns))
    DrainRingsInto(true, now);
}

void LockService::DrainRingsInto(bool kept, uint64_t now_ns) {
  last_drain_ns_ = now_ns;
  uint64_t hold_from = 0;
  std::vector<ClientHandle> refused;
  for (const auto& [client, ring] : rings_.given()) {
    if (rings_.refused(ring)) continue;
    uint64_t open_from = 0;
    auto take = [&, client = client, ring = ring](const EventRings::Entry& e) {
      if (!kept || e.slot >= words_.used()) return;
      if (e.kind == RingEvent::kGrant)
        rings_.Told(ring, e.slot);
      else if (!rings_.Untold(ring, e.slot))
        return;  // its grant was told to nobody
      const std::string& name = words_.NameOf(e.slot);
      const Lock* l = entries_.Find(name);
      notes_.Note(e.kind == RingEvent::kGrant ? LockEventKind::kGrant : LockEventKind::kRelease,
                  name, l == nullptr ? 0 : uint32_t(l->waiters.size()), client, e.t_ns);
    };
    if (rings_.region().Drain(ring, take, &open_from) == EventRings::Drained::kGarbage) {
      refused.push_back(client);
      continue;
    }
    if (open_from + kHoldBoundNs > now_ns && (hold_from == 0 || open_from < hold_from))
      hold_from = open_from;
  }
  for (ClientHandle client : refused) {
    IPCClientInfo info{};
    methods_->GetClientInfo(client, &info);
    char line[200];
    snprintf(line, sizeof(line),
             "the event ring of client %u (pid %u) holds what no session writes: refused, its "
             "session takes the daemon's path while observed",
             info.clientId, info.processId);
    methods_->LogMessage(line);
    rings_.Refuse(client);
  }
  notes_.Flush(hold_from);
}

void LockService::DropRing(ClientHandle client, uint64_t now_ns) {
  if (rings_.RingOf(client) < 0) return;
  DrainRingsInto(notes_.observed(), now_ns);
  rings_.Drop(client);
}

int64_t LockService::RingWaitMs() const {
  return notes_.observed() && !rings_.given().empty() && options_.ring_drain_ms != 0
             ? int64_t(options_.ring_drain_ms)
             : -1;
}

}  // namespace kvipc
