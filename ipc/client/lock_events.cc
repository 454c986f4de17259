/*
 * Opens a connection that subscribes to the daemon's lock events and appends what arrives to the
 * caller's vector. Open sends the subscription and hands out a stream only once the daemon has
 * accepted it. Next and Sync both read through ReadOne, which tells event batches from ping
 * answers, so Sync can collect events while it waits for its pings.
 */
#include "lock_events.h"

#include <algorithm>

#include "wire.h"

namespace kvipc {

kvStatus LockEventStream::Open(const ConnectOptions& options, std::unique_ptr<LockEventStream>* out,
                               std::string* why, bool connects) {
  std::unique_ptr<Connection> conn;
  if (kvStatus s = Connection::Open(options, &conn, why); KV_FAILED(s)) return s;
  std::string req = EncodeLockRequest(kLockSubscribe, connects ? kSubscribeConnects : 0, {});
  if (kvStatus s = conn->Send(kLockServiceTarget, req.data(), uint32_t(req.size())); KV_FAILED(s))
    return s;
  FrameView frame;
  LockReply reply;
  kvStatus s = conn->Receive(Clock::now() + options.reply_bound, &frame);
  if (KV_FAILED(s)) return s;
  // The first frame must be the answer to the subscription; on this and each other early return
  // conn goes out of scope and *out stays untouched.
  if (!(frame.target == kLockServiceTarget) ||
      !DecodeLockReply(frame.payload, frame.payload_len, &reply) || reply.op != kLockSubscribe)
    return IPC_ERROR_PROTOCOL;
  if (KV_FAILED(reply.status)) return reply.status;
  out->reset(new LockEventStream(std::move(conn), connects));
  return KV_OK;
}

kvStatus LockEventStream::ReadOne(Deadline deadline, std::vector<LockEvent>* out, bool* pinged) {
  *pinged = false;
  FrameView frame;
  LockReply reply;
  kvStatus s = conn_->Receive(deadline, &frame);
  if (KV_FAILED(s)) return s;
  if (!(frame.target == kLockServiceTarget) ||
      !DecodeLockReply(frame.payload, frame.payload_len, &reply))
    return IPC_ERROR_PROTOCOL;
  if (reply.op == kLockPing) {
    *pinged = true;
    return KV_OK;
  }
  // Marks where this batch starts, so that the filter below leaves earlier events alone: with 3
  // events already in *out and 2 arriving, it looks at indices 3 and 4.
  const size_t had = out->size();
  if (reply.op != kLockEvents || !DecodeLockEvents(frame.payload + kReplyHeaderSize,
                                                   frame.payload_len - kReplyHeaderSize, out))
    return IPC_ERROR_PROTOCOL;
  if (!connects_)
    out->erase(std::remove_if(out->begin() + std::ptrdiff_t(had), out->end(),
                              [](const LockEvent& e) { return e.kind == LockEventKind::kConnect; }),
               out->end());
  return KV_OK;
}

// KV_OK may come with nothing appended, as when a batch held just connect events and this stream
// did not ask for them.
kvStatus LockEventStream::Next(Deadline deadline, std::vector<LockEvent>* out) {
  bool pinged = false;
  return ReadOne(deadline, out, &pinged);
}

kvStatus LockEventStream::Sync(Deadline deadline, std::vector<LockEvent>* out) {
  std::string ping = EncodeLockRequest(kLockPing, 0, {});
  // The first answer can overtake the events of the turn that produced it; the second ping goes
  // out after that answer, so its own answer comes behind them.
  for (int round = 0; round < 2; ++round) {
    if (kvStatus s = conn_->Send(kLockServiceTarget, ping.data(), uint32_t(ping.size()));
        KV_FAILED(s))
      return s;
    bool pinged = false;
    while (!pinged)
      if (kvStatus s = ReadOne(deadline, out, &pinged); KV_FAILED(s)) return s;
  }
  return KV_OK;
}

}  // namespace kvipc
