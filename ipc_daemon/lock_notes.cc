#include "lock_notes.h"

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

bool LockNotes::StopKeepingAfter(uint64_t now_ns) {
  if (keep_until_ns_ == 0 || now_ns < keep_until_ns_) return false;
  keep_until_ns_ = 0;
  batch_.clear();
  methods_->LogMessage("no subscriber came: the lock events kept from the start are dropped");
  return true;
}

void LockNotes::Note(LockEventKind kind, const Lock* l, ClientHandle client, uint64_t now_ns) {
  if (!trace_ && subscribers_.empty() && keep_until_ns_ == 0) [[likely]]
    return;
  IPCClientInfo info{};
  methods_->GetClientInfo(client, &info);
  if (!subscribers_.empty() || keep_until_ns_ != 0)
    Batch({now_ns, kind, *l->name, info.clientId, info.processId, info.threadId,
           uint32_t(l->waiters.size())});
  if (trace_) Log(kind, l, info, now_ns);
}

void LockNotes::Connected(ClientHandle client, uint64_t now_ns) {
  if (connect_watchers_.empty()) [[likely]]
    return;
  IPCClientInfo info{};
  methods_->GetClientInfo(client, &info);
  Batch({now_ns, LockEventKind::kConnect, "", info.clientId, info.processId, info.threadId, 0,
         ProcessAncestors(info.processId)});
}

void LockNotes::Batch(const LockEvent& e) {
  std::string event;
  AppendLockEvent(e, &event);
  const size_t room = max_payload_ - kReplyHeaderSize - 4;  // header and count
  if (batch_.empty() || batch_.back().events.size() + event.size() > room) batch_.emplace_back();
  batch_.back().events += event;
  ++batch_.back().count;
}

std::string LockNotes::LogName(const std::string& name) {
  std::string out;
  for (unsigned char ch : name) {
    char esc[8];
    if (ch < 0x20 || ch == 0x7f || ch == '\\' || ch == '\'') {
      snprintf(esc, sizeof(esc), "\\x%02x", ch);
      out += esc;
    } else {
      out += char(ch);
    }
  }
  return out;
}

void LockNotes::Log(LockEventKind kind, const Lock* l, const IPCClientInfo& info, uint64_t now_ns) {
  const std::string name = LogName(*l->name);
  char line[1400];
  snprintf(line, sizeof(line), "lock '%s' %s client %u (pid %u) t=%llu", name.c_str(),
           LockEventWords(kind), info.clientId, info.processId,
           static_cast<unsigned long long>(now_ns));
  methods_->LogMessage(line);
}

void LockNotes::TakeTurn(std::vector<std::string>* bodies, std::vector<ClientHandle>* to) {
  bodies->clear();
  to->clear();
  if (keep_until_ns_ != 0) return;  // kept for the first subscriber
  to->assign(subscribers_.begin(), subscribers_.end());
  for (const Frame& f : batch_) {
    Writer w;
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
}

}  // namespace kvipc
