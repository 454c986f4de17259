#ifndef TOOLS_LOCK_TRACE_H_
#define TOOLS_LOCK_TRACE_H_

// A lock trace: the events of a run as JSON lines, a first line saying what the
// file is, so that it can be read back later.
//
//   {"format": "kvipc-lock-trace", "version": 1, "daemon_pid": 1234,
//    "start": "2026-12-22T07:10:00.123Z", "start_ns": 123456789, "command_pid": 4300}
// (command_pid only in the trace of one command and its descendants)
//   {"t_ns": 123456999, "kind": "grant", "name": "foopy", "client": 3,
//    "pid": 4321, "thread": 4322, "queue": 2}
//
// A trace of a lock cluster's locks (from a watch on its keys) has
// "source": "cluster" in its header (daemon_pid 0, times ipcctl's own monotonic
// clock, a client each session) and "host" in each event: where pid runs.
//
// A trace is outside input: the reader takes it as a stream, a line of at most
// kMaxLockTraceLine bytes at a time, and refuses any field out of its range
// (naming the line), so that what reads it holds only its own state.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "lock_protocol.h"

namespace kvipc {

struct LockTraceHeader {
  uint32_t daemon_pid = 0;
  // ipcctl record -- COMMAND: the command's pid, the trace holding its locks and
  // its descendants' only; 0: every client's (record --all, monitor --json).
  uint32_t command_pid = 0;
  std::string start;      // wall-clock time the recording began, UTC
  uint64_t start_ns = 0;  // the daemon's monotonic time then (0: the first event's)
  bool cluster = false;   // the events of a lock cluster, not of a daemon
};

struct LockTrace : LockTraceHeader {
  std::vector<LockEvent> events;
};

constexpr int kLockTraceVersion = 1;
// The longest line a trace may hold: an event with a 255-byte name, every byte
// of it written as \u00XX, fits several times over.
constexpr size_t kMaxLockTraceLine = 4096;
// Monotonic times are signed 64-bit nanoseconds on every platform the daemon runs.
constexpr uint64_t kMaxLockTraceNs = 0x7FFFFFFFFFFFFFFFull;
// The longest host name an event may carry (a DNS name's most).
constexpr size_t kMaxHostName = 255;

// One event as a JSON object, without a line end.
std::string LockEventJson(const LockEvent& e);
std::string LockTraceHeaderJson(const LockTraceHeader& header);

// Reads a trace a line at a time. One thread at a time.
class LockTraceReader {
 public:
  explicit LockTraceReader(std::istream& in) : in_(in) {}

  // The first line: KV_OK, IPC_ERROR_PROTOCOL when it is not a lock trace's
  // header (or the input is empty), KV_ERROR_NOT_AVAILABLE when the input cannot
  // be read; the reason, naming the line, in *why (when not null).
  kvStatus ReadHeader(LockTraceHeader* header, std::string* why);

  // The next event: KV_OK with *event filled and *got set, or *got clear at the
  // end;
  // IPC_ERROR_PROTOCOL for a line that is not an event of a lock trace (a field
  // missing or out of range, a time before the line above, a line too long);
  // KV_ERROR_NOT_AVAILABLE when the input cannot be read. A last line without
  // its line end that does not read as an event was cut off as it was written:
  // it ends the trace (see cut_off()) rather than failing it.
  kvStatus Next(LockEvent* event, bool* got, std::string* why);

  // Whether the trace ended in a line that was cut off; the line's number.
  bool cut_off() const { return cut_off_; }
  size_t line() const { return line_; }

 private:
  // The next line (without its end) into line_text_: false at the end of input.
  // Sets *too_long (the rest of the line skipped) and *ended (a line end came).
  bool ReadLine(bool* too_long, bool* ended);

  std::istream& in_;
  std::string line_text_;
  size_t line_ = 0;
  uint64_t last_ns_ = 0;
  bool cut_off_ = false;
};

// What a trace with this header shows, for its report: "the locks of the command
// (pid 4300) and its descendants" or "the locks of every client of the daemon".
std::string LockTraceScope(const LockTraceHeader& header);

// Writes the trace to a file: KV_OK, or KV_ERROR_NOT_AVAILABLE with the reason in
// *why (when not null).
kvStatus WriteLockTrace(const std::string& path, const LockTrace& trace, std::string* why);
// Reads a whole trace held in memory (tests, the fuzz target): the statuses of
// LockTraceReader; a cut-off last line is dropped.
kvStatus ParseLockTrace(const std::string& text, LockTrace* trace, std::string* why);
// Reads a whole trace from a file, the same way.
kvStatus ReadLockTrace(const std::string& path, LockTrace* trace, std::string* why);

}  // namespace kvipc

#endif  // TOOLS_LOCK_TRACE_H_
