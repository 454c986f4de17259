#include "lock_report.h"

#include <algorithm>
#include <cstdio>
#include <deque>

#include "display_text.h"

namespace kvipc {
namespace {

struct Waiting {
  uint32_t client;
  uint64_t since_ns;
};

// What the report keeps per name while it walks the events.
struct NameState {
  LockFigures figures;
  bool held = false;
  uint32_t owner = 0;
  uint64_t granted_ns = 0;
  std::deque<Waiting> queue;  // in arrival order
  bool handing_over = false;  // released with someone in line: the next grant ends a gap
  uint64_t released_ns = 0;
};

void Problem(LockFigures& f, const std::string& what) {
  if (f.problems.size() < 5) f.problems.push_back(what);
}

std::string At(uint64_t t_ns, uint64_t start_ns) {
  char text[48];
  snprintf(text, sizeof(text), "at %.6f s", double(t_ns - start_ns) / 1e9);
  return text;
}

std::string Seconds(uint64_t ns) {
  char text[32];
  snprintf(text, sizeof(text), "%.6f", double(ns) / 1e9);
  return text;
}

std::string Share(uint64_t part, uint64_t whole) {
  char text[32];
  snprintf(text, sizeof(text), "%.4f", whole ? double(part) / double(whole) : 0.0);
  return text;
}

}  // namespace

uint64_t Percentile(std::vector<uint64_t> values, int p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t rank = (values.size() * size_t(p) + 99) / 100;
  return values[rank == 0 ? 0 : rank - 1];
}

std::string DurationText(uint64_t ns) {
  char text[32];
  if (ns < 1000)
    snprintf(text, sizeof(text), "%llu ns", static_cast<unsigned long long>(ns));
  else if (ns < 1000000)
    snprintf(text, sizeof(text), "%.1f us", double(ns) / 1e3);
  else if (ns < 1000000000)
    snprintf(text, sizeof(text), "%.1f ms", double(ns) / 1e6);
  else
    snprintf(text, sizeof(text), "%.2f s", double(ns) / 1e9);
  return text;
}

LockReport MakeLockReport(const LockTrace& trace) {
  std::map<std::string, NameState> names;
  const uint64_t start = trace.events.empty() ? 0 : trace.events.front().t_ns;
  const uint64_t end = trace.events.empty() ? 0 : trace.events.back().t_ns;
  for (const LockEvent& e : trace.events) {
    NameState& n = names[e.name];
    LockFigures& f = n.figures;
    f.name = e.name;
    auto in_line = std::find_if(n.queue.begin(), n.queue.end(),
                                [&](const Waiting& w) { return w.client == e.client_id; });
    switch (e.kind) {
      case LockEventKind::kWait:
        n.queue.push_back({e.client_id, e.t_ns});
        f.longest_queue = std::max(f.longest_queue, n.queue.size());
        break;
      case LockEventKind::kGrant:
      case LockEventKind::kGrantAbandoned:
        ++f.grants;
        if (e.kind == LockEventKind::kGrantAbandoned) ++f.abandoned;
        if (n.held) {
          f.one_owner = false;
          Problem(f, "granted to client " + std::to_string(e.client_id) + " " + At(e.t_ns, start) +
                         " while client " + std::to_string(n.owner) + " held it");
        }
        if (in_line != n.queue.end()) {
          if (in_line != n.queue.begin()) {
            f.fifo = false;
            Problem(f, "client " + std::to_string(e.client_id) + " granted " + At(e.t_ns, start) +
                           " before client " + std::to_string(n.queue.front().client) +
                           ", who waited longer");
          }
          ++f.waited;
          f.waits_ns.push_back(e.t_ns - in_line->since_ns);
          n.queue.erase(in_line);
        } else if (!n.queue.empty()) {
          f.fifo = false;
          Problem(f, "client " + std::to_string(e.client_id) + " granted " + At(e.t_ns, start) +
                         " past " + std::to_string(n.queue.size()) + " waiting");
        }
        if (n.handing_over) f.gaps_ns.push_back(e.t_ns - n.released_ns);
        n.handing_over = false;
        n.held = true;
        n.owner = e.client_id;
        n.granted_ns = e.t_ns;
        break;
      case LockEventKind::kRelease:
      case LockEventKind::kAbandon:
        if (!n.held || n.owner != e.client_id) {
          f.one_owner = false;
          Problem(f, "released by client " + std::to_string(e.client_id) + " " + At(e.t_ns, start) +
                         (n.held ? " while client " + std::to_string(n.owner) + " held it"
                                 : " while nobody held it"));
          break;
        }
        f.holds_ns.push_back(e.t_ns - n.granted_ns);
        f.held_ns += e.t_ns - n.granted_ns;
        n.held = false;
        n.handing_over = !n.queue.empty();
        n.released_ns = e.t_ns;
        break;
      case LockEventKind::kCancel:
        ++f.cancels;
        if (in_line != n.queue.end()) n.queue.erase(in_line);
        break;
      case LockEventKind::kDrop:
        if (in_line != n.queue.end()) n.queue.erase(in_line);
        break;
      case LockEventKind::kBusy:
        ++f.busy;
        break;
    }
  }
  LockReport report;
  report.wall_ns = end - start;
  for (auto& [name, n] : names) {
    if (n.held) {
      ++n.figures.open_holds;
      n.figures.held_ns += end - n.granted_ns;
    }
    report.grants += n.figures.grants;
    report.one_owner = report.one_owner && n.figures.one_owner;
    report.fifo = report.fifo && n.figures.fifo;
    report.locks.push_back(std::move(n.figures));
  }
  return report;
}

std::string LockReportSummary(const LockReport& r) {
  char text[200];
  double secs = double(r.wall_ns) / 1e9;
  snprintf(text, sizeof(text), "%.2f s, %zu grants on %zu locks, %.1f grants/s, %s, %s", secs,
           r.grants, r.locks.size(), secs > 0 ? double(r.grants) / secs : 0.0,
           r.one_owner ? "one owner at a time" : "TWO OWNERS AT ONCE",
           r.fifo ? "FIFO kept" : "FIFO BROKEN");
  return text;
}

std::string LockReportText(const LockReport& r) {
  std::vector<std::vector<std::string>> rows = {
      {"LOCK", "GRANTS", "WAITED", "WAIT p50", "p99", "max", "HOLD p50", "max", "HANDOVER p50",
       "max", "QUEUE", "ABANDONED", "TIMEOUTS", "BUSY", "ONE OWNER", "FIFO"}};
  for (const LockFigures& f : r.locks) {
    rows.push_back(
        {EscapeForDisplay(f.name), std::to_string(f.grants), std::to_string(f.waited),
         DurationText(Percentile(f.waits_ns, 50)), DurationText(Percentile(f.waits_ns, 99)),
         DurationText(Percentile(f.waits_ns, 100)), DurationText(Percentile(f.holds_ns, 50)),
         DurationText(Percentile(f.holds_ns, 100)), DurationText(Percentile(f.gaps_ns, 50)),
         DurationText(Percentile(f.gaps_ns, 100)), std::to_string(f.longest_queue),
         std::to_string(f.abandoned), std::to_string(f.cancels), std::to_string(f.busy),
         f.one_owner ? "yes" : "NO", f.fifo ? "yes" : "NO"});
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], DisplayWidth(row[k]));
  std::string out;
  for (const auto& row : rows) {
    for (size_t k = 0; k < row.size(); ++k) {
      // Names read from the left, figures from the right.
      size_t pad = width[k] - DisplayWidth(row[k]);
      if (k == 0)
        out += row[k] + std::string(pad, ' ');
      else
        out += std::string(pad + 2, ' ') + row[k];
    }
    out += "\n";
  }
  for (const LockFigures& f : r.locks) {
    if (f.open_holds > 0) out += EscapeForDisplay(f.name) + ": still held when the trace ends\n";
    for (const std::string& p : f.problems) out += EscapeForDisplay(f.name) + ": " + p + "\n";
  }
  out += "run: " + LockReportSummary(r) + "; held";
  for (const LockFigures& f : r.locks) {
    char share[64];
    snprintf(share, sizeof(share), " %.0f%%",
             r.wall_ns ? 100.0 * double(f.held_ns) / double(r.wall_ns) : 0.0);
    out += " " + EscapeForDisplay(f.name) + share;
  }
  return out + "\n";
}

std::string LockReportJson(const LockReport& r) {
  std::string out = "{\"locks\": [";
  for (size_t i = 0; i < r.locks.size(); ++i) {
    const LockFigures& f = r.locks[i];
    out +=
        std::string(i ? ", " : "") + "{\"name\": " + JsonString(f.name) +
        ", \"grants\": " + std::to_string(f.grants) + ", \"waited\": " + std::to_string(f.waited) +
        ", \"wait_p50_s\": " + Seconds(Percentile(f.waits_ns, 50)) +
        ", \"wait_p99_s\": " + Seconds(Percentile(f.waits_ns, 99)) +
        ", \"wait_max_s\": " + Seconds(Percentile(f.waits_ns, 100)) +
        ", \"hold_p50_s\": " + Seconds(Percentile(f.holds_ns, 50)) +
        ", \"hold_max_s\": " + Seconds(Percentile(f.holds_ns, 100)) +
        ", \"handover_p50_s\": " + Seconds(Percentile(f.gaps_ns, 50)) +
        ", \"handover_max_s\": " + Seconds(Percentile(f.gaps_ns, 100)) +
        ", \"longest_queue\": " + std::to_string(f.longest_queue) +
        ", \"abandoned\": " + std::to_string(f.abandoned) +
        ", \"timeouts\": " + std::to_string(f.cancels) + ", \"busy\": " + std::to_string(f.busy) +
        ", \"open_holds\": " + std::to_string(f.open_holds) +
        ", \"held_share\": " + Share(f.held_ns, r.wall_ns) +
        ", \"one_owner\": " + (f.one_owner ? "true" : "false") +
        ", \"fifo\": " + (f.fifo ? "true" : "false") + "}";
  }
  char run[200];
  double secs = double(r.wall_ns) / 1e9;
  snprintf(run, sizeof(run),
           "], \"run\": {\"wall_s\": %.6f, \"grants\": %zu, \"grants_per_s\": %.3f, \"one_owner\": "
           "%s, \"fifo\": %s}}",
           secs, r.grants, secs > 0 ? double(r.grants) / secs : 0.0, r.one_owner ? "true" : "false",
           r.fifo ? "true" : "false");
  return out + run;
}

}  // namespace kvipc
