// The lock service's list of what is held and waited for (ipcctl locks).

#include <algorithm>

#include "lock_service.h"
#include "wire.h"

namespace kvipc {
namespace {

LockParty Party(const DaemonMethods* methods, ClientHandle client, uint64_t since_ns,
                uint64_t now_ns, bool shared, uint64_t token) {
  IPCClientInfo info{};
  methods->GetClientInfo(client, &info);
  return {info.clientId, info.processId, info.threadId, (now_ns - since_ns) / 1000000,
          shared,        token};
}

}  // namespace

std::vector<std::pair<uint32_t, ClientHandle>> LockService::WordHolders() const {
  std::vector<std::pair<uint32_t, ClientHandle>> out;
  for (uint32_t slot = 0; words_.on() && slot < words_.used(); ++slot) {
    WordView v = ReadWord(words_.table().Word(slot));
    ClientHandle holder = v.kind == WordView::kHeld ? words_.ClientOf(v.tag) : nullptr;
    const Lock* l = entries_.Find(words_.NameOf(slot));
    if (holder != nullptr && (l == nullptr || !l->held())) out.push_back({slot, holder});
  }
  return out;
}

// The table in pieces that each fit a frame; every piece but the last carries
// kReplyMore. A lock whose waiters cannot all fit one piece lists those that do and
// says it was cut.
void LockService::List(ClientHandle client) {
  // Releases recorded in the words first: the list shows them.
  for (uint32_t slot = 0; words_.on() && slot < words_.used(); ++slot)
    if (words_.table().Word(slot) == kWordHanded) HandOn(words_.NameOf(slot));
  uint64_t now = LockClockNs();
  std::vector<LockInfo> locks;
  entries_.ForEach([&](Lock& l) {
    // Held, or kept for the reclaim of a previous daemon's holder (not held, with
    // the grant it waits for), or waited for in a grace that keeps every name.
    if (!l.held() && l.mark != LockMark::kReserved && l.waiters.empty()) return;
    LockInfo info{*l.name, l.held(), {}, {}, false, l.grant.token, l.grant.generation, {}};
    if (l.owner != nullptr) {
      info.holder = Party(methods_, l.owner, l.owner_since_ns, now, false, l.grant.token);
    } else if (!l.readers.empty()) {
      const LockReader& first = l.readers[0];
      info.holder = Party(methods_, first.client, first.since_ns, now, true, first.grant.token);
      info.token = first.grant.token;
      info.generation = first.grant.generation;
      for (size_t k = 1; k < l.readers.size(); ++k)
        info.more_holders.push_back(Party(methods_, l.readers[k].client, l.readers[k].since_ns, now,
                                          true, l.readers[k].grant.token));
    }
    for (const LockWaiter& w : l.waiters)
      info.waiters.push_back(Party(methods_, w.client, w.since_ns, now, w.shared, 0));
    locks.push_back(std::move(info));
  });
  // Holders through their words that nobody waits for: the word says who, this
  // table knows that session's pid and thread (not since when: shown as 0 ms).
  for (const auto& [slot, holder] : WordHolders()) {
    locks.push_back({words_.NameOf(slot),
                     true,
                     Party(methods_, holder, now, now, false, words_.table().Token(slot)),
                     {},
                     false,
                     words_.table().Token(slot),
                     tokens_.generation(),
                     {}});
  }
  std::sort(locks.begin(), locks.end(),
            [](const LockInfo& a, const LockInfo& b) { return a.name < b.name; });
  const size_t room = options_.max_payload - kReplyHeaderSize;
  std::vector<std::string> pieces = EncodeLockListPieces(locks, room);
  for (size_t i = 0; i < pieces.size(); ++i) {
    Writer w;
    w.Header(kLockList, KV_OK);
    std::string msg = w.data();
    if (i + 1 < pieces.size()) msg[1] = char(kReplyMore);
    msg += pieces[i];
    methods_->SendMsg(client, &kLockServiceTarget, msg.data(), uint32_t(msg.size()));
  }
}

}  // namespace kvipc
