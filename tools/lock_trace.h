#ifndef TOOLS_LOCK_TRACE_H_
#define TOOLS_LOCK_TRACE_H_

// A lock trace: the events of a run as JSON lines, a first line saying what the
// file is, so that it can be read back later.
//
//   {"format": "kvipc-lock-trace", "version": 1, "daemon_pid": 1234,
//    "start": "2026-12-22T07:10:00.123Z", "start_ns": 123456789}
//   {"t_ns": 123456999, "kind": "grant", "name": "foopy", "client": 3,
//    "pid": 4321, "thread": 4322, "queue": 2}

#include <string>
#include <vector>

#include "lock_protocol.h"

namespace kvipc {

struct LockTrace {
  uint32_t daemon_pid = 0;
  std::string start;      // wall-clock time the recording began, UTC
  uint64_t start_ns = 0;  // the daemon's monotonic time then (0: the first event's)
  std::vector<LockEvent> events;
};

constexpr int kLockTraceVersion = 1;

// One event as a JSON object, without a line end.
std::string LockEventJson(const LockEvent& e);
std::string LockTraceHeaderJson(const LockTrace& trace);

// Writes the trace to a file: KV_OK, or KV_ERROR_NOT_AVAILABLE with the reason in
// *why (when not null).
kvStatus WriteLockTrace(const std::string& path, const LockTrace& trace, std::string* why);
// Reads one back: KV_OK, KV_ERROR_NOT_AVAILABLE when the file cannot be read, or
// IPC_ERROR_PROTOCOL when it is not a lock trace, the reason (naming the line) in
// *why (when not null).
kvStatus ReadLockTrace(const std::string& path, LockTrace* trace, std::string* why);
kvStatus ParseLockTrace(const std::string& text, LockTrace* trace, std::string* why);

}  // namespace kvipc

#endif  // TOOLS_LOCK_TRACE_H_
