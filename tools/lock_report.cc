/*
 * Turns a stream of lock events into figures for each lock name and two verdicts, one owner at a
 * time and first come first served, then renders them as a line, a table or JSON. Add takes the
 * events one by one in time order and replays each lock's holder and line of waiters, so memory
 * goes to states and durations and not to the events. Finish follows the last Add: it closes holds
 * still open, sorts the durations and moves the figures out of the builder. The renderers work
 * from the finished report alone and take their percentiles from its sorted lists.
 */
#include "lock_report.h"

#include <algorithm>
#include <cstdio>

#include "display_text.h"

namespace kvipc {
namespace {

// What the report keeps per name while it walks the events.
struct NameState {
  LockFigures figures;
  bool seen = false;         // an event of this name came
  bool owner_known = false;  // a grant or release came: who holds it is known since
  bool held = false;
  // Means something only while held is true; a release leaves the old value in place.
  uint32_t owner = 0;
  uint64_t granted_ns = 0;
  // The line of waiters the trace saw, by arrival; and each waiter's place in it.
  std::map<uint64_t, uint32_t> line;
  // seq is the waiter's key in line, since_ns the time its wait began.
  struct Place {
    uint64_t seq, since_ns;
  };
  // By client id. This and line index the same waiters two ways, so an entry must enter and leave
  // both together.
  std::map<uint32_t, Place> place;
  // Only ever grows, so the smallest key in line is the waiter that came first.
  uint64_t next_seq = 0;
  // Waiters the daemon counted that the trace never saw come: they were in line
  // before it began, so ahead of everyone it saw.
  uint32_t unseen = 0;
  bool handing_over = false;    // released with someone in line: the next grant ends a gap
  bool last_abandoned = false;  // the last hold seen ended with its owner gone
  uint64_t released_ns = 0;
};

// Keeps the first five messages of a name, so a badly broken trace cannot flood the report. The
// verdict flags are set by the caller and do not depend on the room left here.
void Problem(LockFigures& f, const std::string& what) {
  if (f.problems.size() < 5) f.problems.push_back(what);
}

// The times are unsigned, so t_ns must not lie before start_ns. An event 1,500,000 ns after the
// start reads "at 0.001500 s".
std::string At(uint64_t t_ns, uint64_t start_ns) {
  char text[48];
  snprintf(text, sizeof(text), "at %.6f s", double(t_ns - start_ns) / 1e9);
  return text;
}

// Seconds to the nanosecond, from the integer count (no rounding through double).
std::string Seconds(uint64_t ns) {
  char text[40];
  // The zero padding carries the value: 1,050,000,000 ns is 1 and 50,000,000, which must read
  // 1.050000000 and not 1.50000000.
  snprintf(text, sizeof(text), "%llu.%09llu", static_cast<unsigned long long>(ns / 1000000000),
           static_cast<unsigned long long>(ns % 1000000000));
  return text;
}

// A fraction and not a percentage: 1 of 4 gives 0.2500. A whole of zero, as in a run of a single
// instant, gives 0.0000.
std::string Share(uint64_t part, uint64_t whole) {
  char text[32];
  snprintf(text, sizeof(text), "%.4f", whole ? double(part) / double(whole) : 0.0);
  return text;
}

// The line goes first because its key is read through the iterator, which the second erase
// invalidates. A caller that needs since_ns must read it before calling.
void Leave(NameState& n, std::map<uint32_t, NameState::Place>::iterator it) {
  n.line.erase(it->second.seq);
  n.place.erase(it);
}

}  // namespace

struct LockReportBuilder::State {
  std::map<std::string, NameState> names;
  // Tells a builder without events from one whose first event came at time 0.
  bool any = false;
  uint64_t start = 0, end = 0;
};

LockReportBuilder::LockReportBuilder() : state_(new State) {}
// Defaulted here and not in the class, because State is a complete type only from its definition
// above.
LockReportBuilder::~LockReportBuilder() = default;

// Nearest rank, rounded up, so the result is a value that really occurred. With 10 values, p 50
// gives rank 5 and index 4, p 99 gives rank 10 and index 9. p must lie in 0 to 100; p 0 gives the
// smallest value and an empty list gives 0.
uint64_t Percentile(const std::vector<uint64_t>& values, int p) {
  if (values.empty()) return 0;
  size_t rank = (values.size() * size_t(p) + 99) / 100;
  size_t at = rank == 0 ? 0 : rank - 1;
  // Lists from Finish are sorted already and take this way out without a copy.
  if (std::is_sorted(values.begin(), values.end())) return values[at];
  std::vector<uint64_t> sorted = values;
  // Puts just the wanted element in its sorted place, in the copy, so the caller's order stays as
  // it was.
  std::nth_element(sorted.begin(), sorted.begin() + long(at), sorted.end());
  return sorted[at];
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

// Order matters within a call: the waiter is looked up first, the switch judges the event against
// the state left by earlier ones, and only then is unseen renewed from the daemon's count.
void LockReportBuilder::Add(const LockEvent& e) {
  if (e.kind == LockEventKind::kConnect) return;  // a client, not a lock operation
  State& st = *state_;
  if (!st.any) st.start = e.t_ns;
  st.any = true;
  st.end = std::max(st.end, e.t_ns);
  const uint64_t start = st.start;
  NameState& n = st.names[e.name];
  LockFigures& f = n.figures;
  if (!n.seen) f.name = e.name;
  auto in_line = n.place.find(e.client_id);
  switch (e.kind) {
    case LockEventKind::kWait:
      if (in_line != n.place.end()) Leave(n, in_line);  // a second wait: in line anew
      n.line[n.next_seq] = e.client_id;
      // The same number went into line just above; it is raised only here, so that both entries
      // agree.
      n.place[e.client_id] = {n.next_seq++, e.t_ns};
      break;
    case LockEventKind::kGrant:
    case LockEventKind::kGrantAbandoned:
      ++f.grants;
      if (e.kind == LockEventKind::kGrantAbandoned) {
        // Abandoned by an owner the trace saw go, or by one gone before it began.
        if (n.last_abandoned)
          ++f.abandoned;
        else
          ++f.abandoned_before;
      }
      // The state still shows the previous holder here. It is overwritten further down, so this
      // check must come first.
      if (n.held) {
        f.one_owner = false;
        Problem(f, "granted to client " + std::to_string(e.client_id) + " " + At(e.t_ns, start) +
                       " while client " + std::to_string(n.owner) + " held it");
      }
      if (in_line != n.place.end()) {
        // In order means the smallest key in line, with nobody left from before the trace. If
        // clients 7 and 9 wait with keys 0 and 1, a grant to 9 breaks the order and the message
        // names 7.
        if (in_line->second.seq != n.line.begin()->first || n.unseen > 0) {
          f.fifo = false;
          Problem(f, "client " + std::to_string(e.client_id) + " granted " + At(e.t_ns, start) +
                         " before " +
                         (n.unseen > 0 ? "a client in line before the trace began"
                                       : "client " + std::to_string(n.line.begin()->second)) +
                         ", who waited longer");
        }
        ++f.waited;
        f.waits_ns.push_back(e.t_ns - in_line->second.since_ns);
        Leave(n, in_line);
      } else if (n.unseen > 0) {
        --n.unseen;  // most likely the first of those in line before the trace
      } else if (!n.line.empty()) {
        // This client was never seen waiting, and the whole line is known, so it went ahead of
        // everyone in it. With an empty line the grant is simply uncontended and adds no wait.
        f.fifo = false;
        Problem(f, "client " + std::to_string(e.client_id) + " granted " + At(e.t_ns, start) +
                       " past " + std::to_string(n.line.size()) + " waiting");
      }
      // Only a release with someone in line starts a gap, so time when nobody wanted the lock does
      // not count as handover. A release at 5 ms and the next grant at 7 ms give 2 ms.
      if (n.handing_over) f.gaps_ns.push_back(e.t_ns - n.released_ns);
      n.handing_over = false;
      n.held = true;
      n.owner = e.client_id;
      n.granted_ns = e.t_ns;
      break;
    case LockEventKind::kRelease:
    case LockEventKind::kAbandon:
      // The start of such a hold is unknown, so it is counted but adds no duration. This can only
      // happen before the first grant or release of the name.
      if (!n.held && !n.owner_known) {
        ++f.held_before;  // granted before the trace began
      } else if (!n.held || n.owner != e.client_id) {
        f.one_owner = false;
        Problem(f, "released by client " + std::to_string(e.client_id) + " " + At(e.t_ns, start) +
                       (n.held ? " while client " + std::to_string(n.owner) + " held it"
                               : " while nobody held it"));
        // Leaves the holder and its grant time alone, so the real owner's release is still
        // measured.
        break;
      } else {
        f.holds_ns.push_back(e.t_ns - n.granted_ns);
        f.held_ns += e.t_ns - n.granted_ns;
      }
      n.held = false;
      // Decides whether the next grant as abandoned counts under abandoned or abandoned_before.
      n.last_abandoned = e.kind == LockEventKind::kAbandon;
      // unseen is still the count after the previous event here, as it is renewed only below the
      // switch.
      n.handing_over = !n.line.empty() || n.unseen > 0;
      n.released_ns = e.t_ns;
      break;
    case LockEventKind::kCancel:
      ++f.cancels;
      // The cancel counts even when its wait began before the trace and there is no place to give
      // up.
      if (in_line != n.place.end()) Leave(n, in_line);
      break;
    case LockEventKind::kDrop:
      // Leaves the line without counting as a timeout.
      if (in_line != n.place.end()) Leave(n, in_line);
      break;
    case LockEventKind::kBusy:
      ++f.busy;
      break;
    case LockEventKind::kDeadlock:
      ++f.deadlocks;
      break;
    case LockEventKind::kConnect:  // not taken above
      break;
  }
  // The daemon counts its whole line after each event: what the trace did not see
  // is the part of it from before the trace.
  n.unseen = e.queue > n.line.size() ? uint32_t(e.queue - n.line.size()) : 0;
  // The larger of the daemon's count and the line seen: a count of 3 with one waiter seen makes 2
  // unseen and a queue of 3.
  f.longest_queue = std::max(f.longest_queue, n.line.size() + n.unseen);
  n.seen = true;
  // What remains are grants and releases, even a release by the wrong client. From then on a
  // release without a holder is a problem and no longer a hold from before the trace.
  if (e.kind != LockEventKind::kWait && e.kind != LockEventKind::kBusy &&
      e.kind != LockEventKind::kCancel && e.kind != LockEventKind::kDrop &&
      e.kind != LockEventKind::kDeadlock)
    n.owner_known = true;
}

// To be called once, after the last Add: the figures are moved out and the names cleared, so
// another call would list no locks.
LockReport LockReportBuilder::Finish() {
  State& st = *state_;
  LockReport report;
  report.wall_ns = st.end - st.start;
  for (auto& [name, n] : st.names) {
    if (n.held) {
      // A hold without a release counts up to the last event in held_ns, but stays out of
      // holds_ns, so the hold percentiles cover finished holds only.
      ++n.figures.open_holds;
      n.figures.held_ns += st.end - n.granted_ns;
    }
    for (auto* v : {&n.figures.waits_ns, &n.figures.holds_ns, &n.figures.gaps_ns})
      std::sort(v->begin(), v->end());
    report.grants += n.figures.grants;
    report.one_owner = report.one_owner && n.figures.one_owner;
    report.fifo = report.fifo && n.figures.fifo;
    // Comes last in the loop, since the figures must not be read after the move. The map's order
    // makes the report sorted by name.
    report.locks.push_back(std::move(n.figures));
  }
  st.names.clear();
  return report;
}

// For a trace already in memory. The report's shows is left for the caller to fill in.
LockReport MakeLockReport(const LockTrace& trace) {
  LockReportBuilder builder;
  for (const LockEvent& e : trace.events) builder.Add(e);
  return builder.Finish();
}

std::string LockReportSummary(const LockReport& r) {
  char text[200];
  double secs = double(r.wall_ns) / 1e9;
  // Without a grant there is nothing the checks could have found.
  if (r.grants == 0) {
    snprintf(text, sizeof(text), "%.2f s, no grants on %zu locks", secs, r.locks.size());
    return text;
  }
  // A run of zero length gets a rate of 0.0 instead of a division by zero; 30 grants in 2 s read
  // 15.0 grants/s.
  snprintf(text, sizeof(text), "%.2f s, %zu grants on %zu locks, %.1f grants/s, %s, %s", secs,
           r.grants, r.locks.size(), secs > 0 ? double(r.grants) / secs : 0.0,
           r.one_owner ? "one owner at a time" : "TWO OWNERS AT ONCE",
           r.fifo ? "FIFO kept" : "FIFO BROKEN");
  return text;
}

std::string LockReportText(const LockReport& r) {
  // The cells of each row below follow this order, so a new column needs its place in both.
  std::vector<std::vector<std::string>> rows = {{"LOCK", "GRANTS", "WAITED", "WAIT p50", "p99",
                                                 "max", "HOLD p50", "p99", "max", "HANDOVER p50",
                                                 "max", "QUEUE", "ABANDONED", "TIMEOUTS", "BUSY",
                                                 "DEADLOCKS", "ONE OWNER", "FIFO"}};
  for (const LockFigures& f : r.locks) {
    rows.push_back(
        {EscapeForDisplay(f.name), std::to_string(f.grants), std::to_string(f.waited),
         DurationText(Percentile(f.waits_ns, 50)), DurationText(Percentile(f.waits_ns, 99)),
         DurationText(Percentile(f.waits_ns, 100)), DurationText(Percentile(f.holds_ns, 50)),
         DurationText(Percentile(f.holds_ns, 99)), DurationText(Percentile(f.holds_ns, 100)),
         DurationText(Percentile(f.gaps_ns, 50)), DurationText(Percentile(f.gaps_ns, 100)),
         std::to_string(f.longest_queue), std::to_string(f.abandoned), std::to_string(f.cancels),
         std::to_string(f.busy), std::to_string(f.deadlocks), f.one_owner ? "yes" : "NO",
         f.fifo ? "yes" : "NO"});
  }
  // Sized by the heading, so no row may have more cells than it. Widths are measured as displayed,
  // because bytes and columns differ for names beyond ASCII.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& row : rows)
    for (size_t k = 0; k < row.size(); ++k) width[k] = std::max(width[k], DisplayWidth(row[k]));
  std::string out = r.shows.empty() ? "" : "shows: " + r.shows + "\n";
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
    const std::string name = EscapeForDisplay(f.name);
    if (f.held_before > 0)
      out += name + ": " + std::to_string(f.held_before) +
             " hold(s) began before the trace did (not in the figures)\n";
    if (f.abandoned_before > 0)
      out += name + ": " + std::to_string(f.abandoned_before) +
             " grant(s) as abandoned by an owner gone before the trace began\n";
    if (f.open_holds > 0) out += name + ": still held when the trace ends\n";
    for (const std::string& p : f.problems) out += name + ": " + p + "\n";
  }
  out += "run: " + LockReportSummary(r);
  // Without locks there are no shares to list, so the line ends here.
  if (r.locks.empty()) return out + "\n";
  out += "; held";
  // The busiest names only, past a line's worth.
  std::vector<const LockFigures*> busiest;
  // Pointers into the report's own list, which stays unchanged while they are in use.
  for (const LockFigures& f : r.locks) busiest.push_back(&f);
  constexpr size_t kShares = 20;
  if (busiest.size() > kShares) {
    // Orders just the twenty that are shown. With twenty names or fewer this is skipped and they
    // keep the report's order.
    std::partial_sort(
        busiest.begin(), busiest.begin() + kShares, busiest.end(),
        [](const LockFigures* a, const LockFigures* b) { return a->held_ns > b->held_ns; });
    busiest.resize(kShares);
  }
  for (const LockFigures* fp : busiest) {
    const LockFigures& f = *fp;
    char share[64];
    snprintf(share, sizeof(share), " %.0f%%",
             r.wall_ns ? 100.0 * double(f.held_ns) / double(r.wall_ns) : 0.0);
    out += " " + EscapeForDisplay(f.name) + share;
  }
  if (r.locks.size() > busiest.size())
    out += " (and " + std::to_string(r.locks.size() - busiest.size()) + " more)";
  return out + "\n";
}

// Times are in seconds with nine decimals, and zero counts are written too, so every lock has the
// same keys. The problem messages appear only in the text form; here the two verdicts stand for
// them.
std::string LockReportJson(const LockReport& r) {
  std::string out = r.shows.empty() ? "{" : "{\"shows\": " + JsonString(r.shows) + ", ";
  out += "\"locks\": [";
  for (size_t i = 0; i < r.locks.size(); ++i) {
    const LockFigures& f = r.locks[i];
    out +=
        std::string(i ? ", " : "") + "{\"name\": " + JsonString(f.name) +
        ", \"grants\": " + std::to_string(f.grants) + ", \"waited\": " + std::to_string(f.waited) +
        ", \"wait_p50_s\": " + Seconds(Percentile(f.waits_ns, 50)) +
        ", \"wait_p99_s\": " + Seconds(Percentile(f.waits_ns, 99)) +
        ", \"wait_max_s\": " + Seconds(Percentile(f.waits_ns, 100)) +
        ", \"hold_p50_s\": " + Seconds(Percentile(f.holds_ns, 50)) +
        ", \"hold_p99_s\": " + Seconds(Percentile(f.holds_ns, 99)) +
        ", \"hold_max_s\": " + Seconds(Percentile(f.holds_ns, 100)) +
        ", \"handover_p50_s\": " + Seconds(Percentile(f.gaps_ns, 50)) +
        ", \"handover_max_s\": " + Seconds(Percentile(f.gaps_ns, 100)) +
        ", \"longest_queue\": " + std::to_string(f.longest_queue) +
        ", \"abandoned\": " + std::to_string(f.abandoned) +
        ", \"abandoned_before\": " + std::to_string(f.abandoned_before) +
        ", \"held_before\": " + std::to_string(f.held_before) +
        ", \"timeouts\": " + std::to_string(f.cancels) + ", \"busy\": " + std::to_string(f.busy) +
        ", \"deadlocks\": " + std::to_string(f.deadlocks) +
        ", \"open_holds\": " + std::to_string(f.open_holds) +
        ", \"held_share\": " + Share(f.held_ns, r.wall_ns) +
        ", \"one_owner\": " + (f.one_owner ? "true" : "false") +
        ", \"fifo\": " + (f.fifo ? "true" : "false") + "}";
  }
  char run[200];
  double secs = double(r.wall_ns) / 1e9;
  // Opens by closing the locks array and ends with two braces, for run and for the object begun at
  // the top.
  snprintf(run, sizeof(run),
           "], \"run\": {\"wall_s\": %s, \"grants\": %zu, \"grants_per_s\": %.3f, \"one_owner\": "
           "%s, \"fifo\": %s}}",
           Seconds(r.wall_ns).c_str(), r.grants, secs > 0 ? double(r.grants) / secs : 0.0,
           r.one_owner ? "true" : "false", r.fifo ? "true" : "false");
  return out + run;
}

}  // namespace kvipc
