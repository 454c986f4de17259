/*
 * Collects lock events, puts them in time order and packs them into frames for subscribers. Note
 * and Connected append to noted_; Flush sorts that, batches and logs what is old enough, and keeps
 * the rest; TakeTurn turns the batched frames into message bodies. So an event reaches subscribers
 * only if Flush runs between its note and TakeTurn. While events are kept for a first subscriber,
 * the batch grows and TakeTurn hands out nothing.
 */
#include "lock_notes.h"

#include <algorithm>
#include <cstdio>

#include "process_ids.h"
#include "wire.h"

namespace kvipc {

void LockNotes::Configure(const DaemonMethods* methods, bool trace, uint32_t max_payload,
                          bool keep_for_first, uint64_t now_ns) {
  methods_ = methods;
  trace_ = trace;
  max_payload_ = max_payload;
  keep_until_ns_ = keep_for_first ? now_ns + kKeepForFirstNs : 0;
}

// True only for the call that ends the keeping: zeroing the deadline makes later calls return at
// once, so the message is logged once.
bool LockNotes::StopKeepingAfter(uint64_t now_ns) {
  if (keep_until_ns_ == 0 || now_ns < keep_until_ns_) return false;
  keep_until_ns_ = 0;
  batch_.clear();
  methods_->LogMessage("no subscriber came: the lock events kept from the start are dropped");
  return true;
}

void LockNotes::Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns) {
  if (!observed()) [[likely]]
    return;
  Note(kind, *l->name, uint32_t(l->waiters.size()), client, now_ns);
}

void LockNotes::Note(LockEventKind kind, const std::string& name, uint32_t queue,
                     ClientHandle client, uint64_t t_ns) {
  if (!observed()) return;
  IPCClientInfo info{};
  methods_->GetClientInfo(client, &info);
  noted_.push_back({t_ns, kind, name, info.clientId, info.processId, info.threadId, queue});
}

void LockNotes::Flush(uint64_t hold_from_ns) {
  if (noted_.empty()) return;
  // Events may be noted out of time order; the stable sort leaves those with equal times in the
  // order they were noted.
  std::stable_sort(noted_.begin(), noted_.end(),
                   [](const LockEvent& a, const LockEvent& b) { return a.t_ns < b.t_ns; });
  // Events at or after hold_from_ns stay for a later flush, and 0 holds none. With times 10, 20
  // and 30 and a hold from 20, only 10 goes out.
  auto end = hold_from_ns == 0
                 ? noted_.end()
                 : std::lower_bound(noted_.begin(), noted_.end(), hold_from_ns,
                                    [](const LockEvent& e, uint64_t t) { return e.t_ns < t; });
  for (auto it = noted_.begin(); it != end; ++it) {
    if (!subscribers_.empty() || keep_until_ns_ != 0) Batch(*it);
    if (trace_ && it->kind != LockEventKind::kConnect) Log(*it);
  }
  noted_.erase(noted_.begin(), end);
}

void LockNotes::Connected(ClientHandle client, uint64_t now_ns) {
  if (connect_watchers_.empty()) [[likely]]
    return;
  IPCClientInfo info{};
  methods_->GetClientInfo(client, &info);
  // A connect has no lock, hence the empty name and queue 0. The ancestors are looked up now
  // rather than at the flush, when the process may have ended.
  noted_.push_back({now_ns, LockEventKind::kConnect, "", info.clientId, info.processId,
                    info.threadId, 0, ProcessAncestors(info.processId)});
}

void LockNotes::Batch(const LockEvent& e) {
  std::string event;
  AppendLockEvent(e, &event);
  const size_t room = max_payload_ - kReplyHeaderSize - 4;  // header and count
  // An event is never split. With room for 100 bytes, events of 60 and 30 share a frame and one of
  // 20 opens the next, as 90 + 20 is over.
  if (batch_.empty() || batch_.back().events.size() + event.size() > room) batch_.emplace_back();
  batch_.back().events += event;
  ++batch_.back().count;
}

std::string LockNotes::LogName(const std::string& name) {
  std::string out;
  // The char is taken as unsigned, so bytes from 0x80 up pass through unchanged; as negative
  // values they would fall under the control character test.
  for (unsigned char ch : name) {
    char esc[8];
    // A newline becomes \x0a, which keeps a name on one log line; escaping the quote and the
    // backslash keeps the quoted name unambiguous.
    if (ch < 0x20 || ch == 0x7f || ch == '\\' || ch == '\'') {
      snprintf(esc, sizeof(esc), "\\x%02x", ch);
      out += esc;
    } else {
      out += char(ch);
    }
  }
  return out;
}

void LockNotes::Log(const LockEvent& e) {
  const std::string name = LogName(e.name);
  // An escaped byte takes 4 characters, so a 255-byte name needs at most 1020; snprintf would cut
  // anything too long.
  char line[1400];
  snprintf(line, sizeof(line), "lock '%s' %s client %u (pid %u) t=%llu", name.c_str(),
           LockEventWords(e.kind), e.client_id, e.process_id,
           static_cast<unsigned long long>(e.t_ns));
  methods_->LogMessage(line);
}

void LockNotes::TakeTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  bodies->clear();
  to->clear();
  if (keep_until_ns_ != 0) return;  // kept for the first subscriber
  to->assign(subscribers_.begin(), subscribers_.end());
  for (const Frame& f : batch_) {
    Writer w;
    // Header, then a 4-byte count, then the events: the layout that Batch left room for.
    w.Header(kLockEvents, KV_OK);
    w.U32(f.count);
    w.Bytes(f.events.data(), f.events.size());
    bodies->push_back(w.data());
  }
  batch_.clear();
}

void LockNotes::Clear() {
  subscribers_.clear();
  connect_watchers_.clear();
  batch_.clear();
  noted_.clear();
}

}  // namespace kvipc
