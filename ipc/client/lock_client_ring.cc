// A session's end of its event ring (ipc/table/event_ring.h): while the daemon
// observes, the grants and releases this session makes through its words are
// recorded there rather than sent through the daemon.

#include "lock_client.h"
#include "wire.h"

namespace kvipc {

LockTable::Acquired LockSession::ObservedAcquire(uint32_t slot, LockTable::Acquired got,
                                                 uint64_t* token) {
  if (!fast_->ring_asked) {
    fast_->ring_asked = true;
    FrameView frame;
    LockReply reply;
    kvStatus s = Call(kLockRing, EncodeLockRequest(kLockRing, 0, {}), kNoDeadline, &frame, &reply);
    if (fast_ == nullptr) return LockTable::Acquired::kNotFree;  // reconnected meanwhile
    // The region's descriptor comes with a KV_OK answer alone.
    if (KV_SUCCEEDED(s) && KV_SUCCEEDED(reply.status) &&
        frame.payload_len >= kReplyHeaderSize + 4) {
      uint32_t ring = GetU32(frame.payload + kReplyHeaderSize);
      std::string place(reinterpret_cast<const char*>(frame.payload) + kReplyHeaderSize + 4,
                        frame.payload_len - kReplyHeaderSize - 4);
      if (KV_SUCCEEDED(EventRings::Open(place, conn()->TakeDescriptor(), &fast_->rings)))
        fast_->ring = fast_->rings->WriterOf(ring);
    }
  }
  if (fast_->ring == nullptr || !fast_->ring->Begin(RingEvent::kGrant, slot)) return got;
  got = fast_->table->FastAcquire(slot, fast_->tag, true, token);
  fast_->ring->End(got == LockTable::Acquired::kYes);
  return got;
}

LockTable::Released LockSession::RecordedRelease(uint32_t slot) {
  EventRings::Writer* ring = fast_->ring.get();
  bool begun = false;
  if (ring != nullptr && ring->Records(slot)) {
    begun = ring->Begin(RingEvent::kRelease, slot);
    if (!begun) ring->Forget(slot);  // refused meanwhile
  }
  LockTable::Released r = fast_->table->FastRelease(slot, fast_->tag);
  if (begun) ring->End(r == LockTable::Released::kYes);
  return r;
}

}  // namespace kvipc
