/*
 * Pairs two clients that present the same secret, one vouching and one claiming, in either order.
 * The first half waits in pending_, with pending_of_ leading back to it; the second turns it into
 * a link in parent_ and actors_. The maps of each pair must change together.
 */
#include "lock_actors.h"

#include <algorithm>

namespace kvipc {

LockActors::Answer LockActors::Vouch(ClientHandle voucher, std::string_view secret) {
  return Pend(voucher, secret, true);
}

LockActors::Answer LockActors::Claim(ClientHandle claimant, std::string_view secret) {
  return Pend(claimant, secret, false);
}

LockActors::Answer LockActors::Pend(ClientHandle client, std::string_view secret, bool vouch) {
  auto it = pending_.find(std::string(secret));
  if (it != pending_.end() && it->second.vouch != vouch) {
    // The other half: a claim meets its vouch, or a vouch its claim.
    Pending other = it->second;
    // other is a copy because this erases the entry behind it.
    DropPending(other.client);
    return vouch ? Link(other.client, client) : Link(client, other.client);
  }
  // The same half twice: the newer one counts.
  if (it != pending_.end()) DropPending(it->second.client);
  // A client waits on one secret at a time, so a new one replaces the old.
  DropPending(client);
  pending_.emplace(std::string(secret), Pending{client, vouch});
  pending_of_[client] = std::string(secret);
  return {};
}

LockActors::Answer LockActors::Link(ClientHandle claimant, ClientHandle voucher) {
  // The first link stands: a claimant linked to A that then matches B gets false and stays with A.
  if (claimant == voucher || parent_.count(claimant) != 0) return {claimant, false};
  parent_[claimant] = voucher;
  actors_[voucher].push_back(claimant);
  return {claimant, true};
}

void LockActors::DropPending(ClientHandle client) {
  auto it = pending_of_.find(client);
  if (it == pending_of_.end()) return;
  pending_.erase(it->second);
  pending_of_.erase(it);
}

const std::vector<ClientHandle>* LockActors::ActorsOf(ClientHandle client) const {
  auto it = actors_.find(client);
  return it == actors_.end() ? nullptr : &it->second;
}

void LockActors::Forget(ClientHandle client) {
  DropPending(client);
  if (auto it = parent_.find(client); it != parent_.end()) {
    auto& siblings = actors_[it->second];
    std::erase(siblings, client);
    // Keeps ActorsOf returning null, not an empty list.
    if (siblings.empty()) actors_.erase(it->second);
    parent_.erase(it);
  }
  if (auto it = actors_.find(client); it != actors_.end()) {
    // Actors that outlive their voucher may be linked again.
    for (ClientHandle actor : it->second) parent_.erase(actor);
    actors_.erase(it);
  }
}

void LockActors::Clear() {
  pending_.clear();
  pending_of_.clear();
  parent_.clear();
  actors_.clear();
}

}  // namespace kvipc
