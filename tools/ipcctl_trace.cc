// ipcctl monitor, record and report: the lock service's events live, kept in a
// trace while a command runs, and turned into figures and a timeline.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include "cluster_config.h"
#include "display_text.h"
#include "endpoint.h"
#include "ipcctl.h"
#include "ipcctl_cluster.h"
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

// Writes the picture: true, or false having said why.
bool WriteSvg(const std::string& path, const std::string& svg) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << svg;
  out.close();
  if (out) return true;
  Fail("cannot write " + path + ": " + strerror(errno));
  return false;
}

// The report of a run, and the picture when asked: 0, or kOutputFailed when
// either could not be written.
int Present(kvipc::LockReportBuilder* report_builder, kvipc::TimelineBuilder* timeline, bool json,
            const std::string& svg, const kvipc::LockTraceHeader& header) {
  kvipc::LockReport report = report_builder->Finish();
  report.shows = kvipc::LockTraceScope(header);
  if (json)
    printf("%s\n", kvipc::LockReportJson(report).c_str());
  else
    fputs(kvipc::LockReportText(report).c_str(), stdout);
  int out = FinishOutput();
  if (timeline != nullptr) {
    if (!WriteSvg(svg, timeline->Svg(report))) {
      out = kOutputFailed;
    } else if (!json && out == 0) {
      printf("timeline: %s\n", svg.c_str());
      out = FinishOutput();
    }
  }
  return out;
}

// A line of `monitor`: when (the wall clock, and seconds since the first), what,
// which lock, who, and how long it waited or held.
class Monitor {
 public:
  explicit Monitor(std::set<std::string> names) : names_(std::move(names)) {}
  void Print(const LockEvent& e, bool json) {
    if (e.kind == LockEventKind::kConnect) return;  // a client, not a lock operation
    if (!names_.empty() && !names_.count(e.name)) return;
    if (json) {
      printf("%s\n", kvipc::LockEventJson(e).c_str());
      fflush(stdout);  // live: each line out as it comes, also into a pipe or file
      return;
    }
    if (first_ns_ == 0) {
      // The daemon's clock and ours both run steady: the first event's arrival
      // fixes where its times fall on the wall clock.
      first_ns_ = e.t_ns;
      first_wall_ms_ = kvipc::WallClockMs();
    }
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
      case LockEventKind::kConnect:  // not printed
      case LockEventKind::kDeadlock:
        break;
    }
    uint64_t since_first = e.t_ns - first_ns_;
    const std::string on = e.host.empty() ? "" : " on " + kvipc::EscapeForDisplay(e.host);
    printf("%s %12.6f %-15s %s pid %u thread %llu%s%s, %u waiting\n",
           kvipc::WallClockText(first_wall_ms_ + int64_t(since_first / 1000000)).c_str(),
           double(since_first) / 1e9, kvipc::LockEventName(e.kind),
           kvipc::EscapeForDisplay(e.name).c_str(), e.process_id,
           static_cast<unsigned long long>(e.thread_id), on.c_str(), how.c_str(), e.queue);
    fflush(stdout);
  }

 private:
  std::set<std::string> names_;
  uint64_t first_ns_ = 0;
  int64_t first_wall_ms_ = 0;
  std::map<std::pair<uint32_t, std::string>, uint64_t> since_;
};

// Open waits and holds in a history: while any is left the run has not settled.
// Takes the events not seen yet at each call, so a long record costs once.
class OpenCount {
 public:
  size_t After(const std::vector<LockEvent>& events) {
    for (; seen_ < events.size(); ++seen_) {
      const LockEvent& e = events[seen_];
      auto who = std::make_pair(e.client_id, e.name);
      switch (e.kind) {
        case LockEventKind::kWait:
        case LockEventKind::kGrant:
        case LockEventKind::kGrantAbandoned:
          open_.insert(who);
          break;
        case LockEventKind::kBusy:
        case LockEventKind::kConnect:
        case LockEventKind::kDeadlock:
          break;
        default:
          open_.erase(who);
      }
    }
    return open_.size();
  }

 private:
  size_t seen_ = 0;
  std::set<std::pair<uint32_t, std::string>> open_;
};

// The lock events of one command and its descendants, as the daemon knows them:
// a client is the command's when its connect event names the command's pid as its
// own or an ancestor's. With no command (0), every client's. Connect events are
// not lock operations and stay out either way. Takes the events not seen yet at
// each call.
class Follow {
 public:
  explicit Follow(uint32_t command_pid) : root_(command_pid) {}
  void Take(const std::vector<LockEvent>& events, std::vector<LockEvent>* kept) {
    for (; seen_ < events.size(); ++seen_) {
      const LockEvent& e = events[seen_];
      if (e.kind == LockEventKind::kConnect) {
        if (e.process_id == root_ ||
            std::find(e.ancestors.begin(), e.ancestors.end(), root_) != e.ancestors.end())
          ours_.insert(e.client_id);
      } else if (root_ == 0 || ours_.count(e.client_id)) {
        kept->push_back(e);
      }
    }
  }

 private:
  uint32_t root_;
  size_t seen_ = 0;
  std::set<uint32_t> ours_;  // client ids
};

// The daemon's event stream as a source.
class DaemonSource final : public LockSource {
 public:
  explicit DaemonSource(std::unique_ptr<kvipc::LockEventStream> stream)
      : stream_(std::move(stream)) {}
  kvStatus Next(kvipc::Deadline deadline, std::vector<LockEvent>* out) override {
    return stream_->Next(deadline, out);
  }
  kvStatus Sync(kvipc::Deadline deadline, std::vector<LockEvent>* out) override {
    return stream_->Sync(deadline, out);
  }
  uint32_t daemon_pid() const override { return stream_->daemon_pid(); }
  bool cluster() const override { return false; }
  std::string what() const override { return "the daemon"; }

 private:
  std::unique_ptr<kvipc::LockEventStream> stream_;
};

// The source of record and monitor: the cluster's when the lock commands go
// there, else the daemon's, with these options. 0, or the exit status having said
// what failed.
int OpenSource(const kvipc::ConnectOptions& options, bool connects,
               std::unique_ptr<LockSource>* out) {
  if (ClusterRouted()) return ClusterEvents(out);
  std::unique_ptr<kvipc::LockEventStream> stream;
  std::string why;
  if (kvStatus s = kvipc::LockEventStream::Open(options, &stream, &why, connects); KV_FAILED(s))
    return Fail(why.empty() ? StatusText(s) : why);
  *out = std::make_unique<DaemonSource>(std::move(stream));
  return 0;
}

// Whether the daemon that closed our connection stopped as it should: a daemon
// that stops removes its socket, one that died leaves it behind.
bool StoppedCleanly() {
  const std::string socket = kvipc::ResolveEndpoint("").socket;
  auto by = kvipc::DeadlineIn(std::chrono::seconds(5));
  struct stat st;
  while (stat(socket.c_str(), &st) == 0) {
    if (kvipc::Clock::now() > by) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

int Monitor(int argc, char** argv) {
  bool json = false, wait = false;
  std::set<std::string> names;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--json") == 0)
      json = true;
    else if (strcmp(argv[i], "--wait") == 0)
      wait = true;
    else if (argv[i][0] == '-')
      return UsageError(std::string("monitor: unknown option ") + argv[i]);
    else
      names.insert(argv[i]);
  }
  std::unique_ptr<LockSource> source;
  // Without --wait, only a running daemon. With it, one is started when none
  // runs, which keeps its events from the start for its first subscriber: this
  // monitor misses none of the first clients' locks, even of those that connect
  // before it has subscribed. A cluster is watched from now on either way.
  kvipc::ConnectOptions options = kvipc::RunningDaemonAt("");
  if (wait) {
    options.auto_start = true;
    options.daemon_options = {"--events-from-start"};
  }
  if (int failed = OpenSource(options, false, &source); failed != 0) return failed;
  if (json) {
    // The capture is a trace `report` reads: its first line says so.
    kvipc::LockTraceHeader header;
    header.daemon_pid = source->daemon_pid();
    header.cluster = source->cluster();
    header.start = kvipc::WallClockNow();
    printf("%s\n", kvipc::LockTraceHeaderJson(header).c_str());
    fflush(stdout);
  }
  class Monitor monitor(names);
  while (true) {
    std::vector<LockEvent> events;
    kvStatus s = source->Next(kvipc::DeadlineIn(std::chrono::seconds(60)), &events);
    if (s == IPC_ERROR_TIMEOUT) continue;
    if (s == IPC_ERROR_DISCONNECTED && !source->cluster() && StoppedCleanly())
      return FinishOutput();
    if (KV_FAILED(s)) return Fail(source->what() + " went away: " + StatusText(s));
    for (const LockEvent& e : events) monitor.Print(e, json);
    if (FinishOutput() != 0) return kOutputFailed;  // a full disk: what follows is lost too
  }
}

int Record(int argc, char** argv) {
  std::string path = "lock-trace.jsonl", svg;
  bool json = false, all = false;
  int i = 0;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    std::string opt = argv[i];
    if ((opt == "-o" || opt == "--svg") && i + 1 < argc)
      (opt == "-o" ? path : svg) = argv[++i];
    else if (opt == "--json")
      json = true;
    else if (opt == "--all")
      all = true;
    else
      return UsageError("record: unknown option " + opt + " (the command goes after --)");
  }
  if (i >= argc || ++i >= argc) return UsageError("record needs -- COMMAND [ARGS...]");

  std::unique_ptr<LockSource> source;
  std::string why;
  // As any client would, this one starts a daemon when none runs, so that the
  // command's own clients find it serving; a cluster's locks start none.
  if (int failed = OpenSource(kvipc::ConnectOptions{}, !all, &source); failed != 0) return failed;
  kvipc::LockTrace trace;
  trace.daemon_pid = source->daemon_pid();
  trace.cluster = source->cluster();
  trace.start = kvipc::WallClockNow();
  std::vector<LockEvent> before;
  if (KV_FAILED(source->Sync(kvipc::DeadlineIn(std::chrono::seconds(10)), &before)))
    return Fail(source->what() + " does not answer");

  // Every event of the daemon, then those of the command's clients (all of
  // them with --all).
  std::vector<LockEvent> seen;
  std::atomic<bool> done{false};
  kvStatus lost = KV_OK;
  std::thread reader([&] {
    while (!done) {
      kvStatus s = source->Next(kvipc::DeadlineIn(std::chrono::milliseconds(50)), &seen);
      if (KV_FAILED(s) && s != IPC_ERROR_TIMEOUT) {
        lost = s;
        return;
      }
    }
  });
  int status = 127;  // as a shell says of a command it cannot run
  uint32_t command_pid = 0;
  kvipc::RunOptions run;
  run.started_pid = &command_pid;
  // Members given with --cluster reach the command as its KVIPC_CLUSTER.
  if (source->cluster() && !gClusterMembers.empty())
    run.env.push_back({kvcluster::kClusterVariable, gClusterMembers});
  kvStatus ran = kvipc::RunCommand(argv + i, run, &status, &why);
  done = true;
  reader.join();
  if (KV_FAILED(ran)) Fail(why);
  trace.command_pid = all ? 0 : command_pid;
  Follow follow(trace.command_pid);
  follow.Take(seen, &trace.events);
  // The command's last operations may still be on their way: settle until every
  // wait and hold it began has ended, or for a few seconds at most.
  auto settle_by = kvipc::DeadlineIn(std::chrono::seconds(3));
  OpenCount open;
  while (lost == KV_OK && KV_SUCCEEDED(ran)) {
    kvStatus s = source->Sync(kvipc::DeadlineIn(std::chrono::seconds(10)), &seen);
    if (KV_FAILED(s)) lost = s;
    follow.Take(seen, &trace.events);
    if (open.After(trace.events) == 0 || kvipc::Clock::now() > settle_by) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (lost != KV_OK) Fail(source->what() + " went away during the recording: " + StatusText(lost));
  if (!trace.events.empty()) trace.start_ns = trace.events.front().t_ns;
  bool written = KV_SUCCEEDED(kvipc::WriteLockTrace(path, trace, &why));
  if (!written) Fail(why);
  if (!json) {
    if (written) printf("trace: %s (%zu events)\n", path.c_str(), trace.events.size());
    // An empty record is most often a command that took no lock: say so plainly.
    if (KV_FAILED(ran))
      printf("the command could not be run: nothing was recorded\n");
    else if (trace.events.empty())
      printf("no lock operations were recorded: the command (status %d) took no lock\n", status);
  }
  kvipc::LockReportBuilder report;
  kvipc::TimelineBuilder timeline;
  for (const LockEvent& e : trace.events) {
    report.Add(e);
    if (!svg.empty()) timeline.Add(e);
  }
  int shown = Present(&report, svg.empty() ? nullptr : &timeline, json, svg, trace);
  return written && shown == 0 ? status : kOutputFailed;
}

int Report(int argc, char** argv) {
  std::string path, svg;
  bool json = false, have_path = false;
  for (int i = 0; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--svg" && i + 1 < argc)
      svg = argv[++i];
    else if (opt == "--json")
      json = true;
    else if ((opt[0] == '-' && opt != "-") || have_path)
      return UsageError("report: unexpected " + opt);
    else
      path = opt, have_path = true;
  }
  if (!have_path) return UsageError("report needs a trace FILE (or - for standard input)");
  std::ifstream file;
  std::istream* in = &std::cin;
  const std::string shown_name = path == "-" ? "standard input" : path;
  if (path != "-") {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Fail("cannot read " + path + ": it is a folder");
    file.open(path, std::ios::binary);
    if (!file) return Fail("cannot read " + path + ": " + strerror(errno));
    in = &file;
  }
  kvipc::LockTraceReader reader(*in);
  kvipc::LockTraceHeader header;
  std::string why;
  if (KV_FAILED(reader.ReadHeader(&header, &why))) return Fail(shown_name + ": " + why);
  kvipc::LockReportBuilder report;
  kvipc::TimelineBuilder timeline;
  LockEvent e;
  bool got = true;
  while (got) {
    if (KV_FAILED(reader.Next(&e, &got, &why))) return Fail(shown_name + ": " + why);
    if (!got) break;
    report.Add(e);
    if (!svg.empty()) timeline.Add(e);
  }
  if (reader.cut_off())
    fprintf(stderr, "ipcctl: warning: %s: line %zu was cut off; the report ends before it\n",
            shown_name.c_str(), reader.line());
  return Present(&report, svg.empty() ? nullptr : &timeline, json, svg, header);
}

}  // namespace ipcctl
