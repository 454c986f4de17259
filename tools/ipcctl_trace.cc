// ipcctl monitor, record and report: the lock service's events live, kept in a
// trace while a command runs, and turned into figures and a timeline.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "display_text.h"
#include "ipcctl.h"
#include "lock_events.h"
#include "lock_report.h"
#include "lock_trace.h"
#include "run_command.h"
#include "timeline_svg.h"
#include "wall_clock.h"

namespace ipcctl {
namespace {

using kvipc::LockEvent;
using kvipc::LockEventKind;

// Writes the report (and the picture when asked) of a trace.
int Present(const kvipc::LockTrace& trace, bool json, const std::string& svg) {
  kvipc::LockReport report = kvipc::MakeLockReport(trace);
  if (json)
    printf("%s\n", kvipc::LockReportJson(report).c_str());
  else
    fputs(kvipc::LockReportText(report).c_str(), stdout);
  if (!svg.empty()) {
    std::ofstream out(svg, std::ios::binary | std::ios::trunc);
    out << kvipc::TimelineSvg(trace, report);
    out.close();
    if (!out) return Fail("cannot write " + svg);
    if (!json) printf("timeline: %s\n", svg.c_str());
  }
  return 0;
}

// A line of `monitor`: when, what, which lock, who, and how long it waited or held.
class Monitor {
 public:
  explicit Monitor(std::set<std::string> names) : names_(std::move(names)) {}
  void Print(const LockEvent& e, bool json) {
    if (!names_.empty() && !names_.count(e.name)) return;
    if (json) {
      printf("%s\n", kvipc::LockEventJson(e).c_str());
      fflush(stdout);  // live: each line out as it comes, also into a pipe or file
      return;
    }
    if (first_ns_ == 0) first_ns_ = e.t_ns;
    auto who = std::make_pair(e.client_id, e.name);
    std::string how;
    switch (e.kind) {
      case LockEventKind::kWait:
        since_[who] = e.t_ns;
        break;
      case LockEventKind::kGrant:
      case LockEventKind::kGrantAbandoned:
      case LockEventKind::kCancel:
      case LockEventKind::kDrop:
        if (auto it = since_.find(who); it != since_.end()) {
          how = " waited " + kvipc::DurationText(e.t_ns - it->second);
          since_.erase(it);
        }
        if (e.kind == LockEventKind::kGrant || e.kind == LockEventKind::kGrantAbandoned)
          since_[who] = e.t_ns;
        break;
      case LockEventKind::kRelease:
      case LockEventKind::kAbandon:
        if (auto it = since_.find(who); it != since_.end()) {
          how = " held " + kvipc::DurationText(e.t_ns - it->second);
          since_.erase(it);
        }
        break;
      case LockEventKind::kBusy:
        break;
    }
    printf("%12.6f %-15s %s pid %u thread %llu%s, %u waiting\n", double(e.t_ns - first_ns_) / 1e9,
           kvipc::LockEventName(e.kind), kvipc::EscapeForDisplay(e.name).c_str(), e.process_id,
           static_cast<unsigned long long>(e.thread_id), how.c_str(), e.queue);
    fflush(stdout);
  }

 private:
  std::set<std::string> names_;
  uint64_t first_ns_ = 0;
  std::map<std::pair<uint32_t, std::string>, uint64_t> since_;
};

// Open waits and holds in a history: while any is left the run has not settled.
size_t OpenCount(const std::vector<LockEvent>& events) {
  std::map<std::pair<uint32_t, std::string>, int> open;
  for (const LockEvent& e : events) {
    auto who = std::make_pair(e.client_id, e.name);
    switch (e.kind) {
      case LockEventKind::kWait:
      case LockEventKind::kGrant:
      case LockEventKind::kGrantAbandoned:
        open[who] = 1;
        break;
      case LockEventKind::kBusy:
        break;
      default:
        open.erase(who);
    }
  }
  return open.size();
}

}  // namespace

int Monitor(int argc, char** argv) {
  bool json = false;
  std::set<std::string> names;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0)
      json = true;
    else if (argv[i][0] == '-')
      return UsageError(std::string("monitor: unknown option ") + argv[i]);
    else
      names.insert(argv[i]);
  }
  std::unique_ptr<kvipc::LockEventStream> stream;
  std::string why;
  if (kvStatus s = kvipc::LockEventStream::Open(kvipc::RunningDaemonAt(""), &stream, &why);
      KV_FAILED(s))
    return Fail(why.empty() ? StatusText(s) : why);
  class Monitor monitor(names);
  while (true) {
    std::vector<LockEvent> events;
    kvStatus s = stream->Next(kvipc::kNoDeadline, &events);
    if (KV_FAILED(s)) return Fail("the daemon went away: " + StatusText(s));
    for (const LockEvent& e : events) monitor.Print(e, json);
  }
}

int Record(int argc, char** argv) {
  std::string path = "lock-trace.jsonl", svg;
  bool json = false;
  int i = 0;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    std::string opt = argv[i];
    if ((opt == "-o" || opt == "--svg") && i + 1 < argc)
      (opt == "-o" ? path : svg) = argv[++i];
    else if (opt == "--json")
      json = true;
    else
      return UsageError("record: unknown option " + opt + " (the command goes after --)");
  }
  if (i >= argc || ++i >= argc) return UsageError("record needs -- COMMAND [ARGS...]");

  std::unique_ptr<kvipc::LockEventStream> stream;
  std::string why;
  // As any client would, this one starts a daemon when none runs, so that the
  // command's own clients find it serving.
  if (kvStatus s = kvipc::LockEventStream::Open(kvipc::ConnectOptions{}, &stream, &why);
      KV_FAILED(s))
    return Fail(why.empty() ? StatusText(s) : why);
  kvipc::LockTrace trace;
  trace.daemon_pid = stream->daemon_pid();
  trace.start = kvipc::WallClockNow();
  std::vector<LockEvent> before;
  if (KV_FAILED(stream->Sync(kvipc::DeadlineIn(std::chrono::seconds(10)), &before)))
    return Fail("the daemon does not answer");

  std::atomic<bool> done{false};
  kvStatus lost = KV_OK;
  std::thread reader([&] {
    while (!done) {
      kvStatus s = stream->Next(kvipc::DeadlineIn(std::chrono::milliseconds(50)), &trace.events);
      if (KV_FAILED(s) && s != IPC_ERROR_TIMEOUT) {
        lost = s;
        return;
      }
    }
  });
  int status = 127;  // as a shell says of a command it cannot run
  kvStatus ran = kvipc::RunCommand(argv + i, {}, &status, &why);
  done = true;
  reader.join();
  if (KV_FAILED(ran)) Fail(why);
  // The command's last operations may still be on their way: settle until every
  // wait and hold it began has ended, or for a few seconds at most.
  auto settle_by = kvipc::DeadlineIn(std::chrono::seconds(3));
  while (lost == KV_OK) {
    kvStatus s = stream->Sync(kvipc::DeadlineIn(std::chrono::seconds(10)), &trace.events);
    if (KV_FAILED(s)) lost = s;
    if (OpenCount(trace.events) == 0 || kvipc::Clock::now() > settle_by) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (lost != KV_OK) Fail("the daemon went away during the recording: " + StatusText(lost));
  if (!trace.events.empty()) trace.start_ns = trace.events.front().t_ns;
  if (KV_FAILED(kvipc::WriteLockTrace(path, trace, &why))) return Fail(why);
  if (!json) printf("trace: %s (%zu events)\n", path.c_str(), trace.events.size());
  Present(trace, json, svg);
  return status;
}

int Report(int argc, char** argv) {
  std::string path, svg;
  bool json = false;
  for (int i = 0; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--svg" && i + 1 < argc)
      svg = argv[++i];
    else if (opt == "--json")
      json = true;
    else if (opt[0] == '-' || !path.empty())
      return UsageError("report: unexpected " + opt);
    else
      path = opt;
  }
  if (path.empty()) return UsageError("report needs a trace FILE");
  kvipc::LockTrace trace;
  std::string why;
  if (KV_FAILED(kvipc::ReadLockTrace(path, &trace, &why))) return Fail(why);
  return Present(trace, json, svg);
}

}  // namespace ipcctl
