/*
 * Turns a stream of lock events into one SVG picture: a time axis, bars for waits and holds, marks
 * for single events, and a panel of wait-time distributions beside them. TimelineBuilder::Add
 * pairs each start with its end per client and lock, files the result in a track per lock and,
 * while owners are few, in tracks per owner, and merges tracks as they grow. Svg then ends what is
 * still open, picks rows or lanes, merges until the drawing is small enough and writes it out. It
 * changes the builder's state as it goes, so it belongs once, after the last Add; TimelineSvg runs
 * that whole sequence for a finished trace.
 */
#include "timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "display_text.h"

namespace kvipc {
namespace {

constexpr int kLeft = 210;  // room for row labels
// The width in pixels of the whole time span, so also the divisor that tells how long a pixel
// lasts: a 10 s trace gives 10 ms.
constexpr int kPlot = 1000;
constexpr int kPanelGap = 30;
constexpr int kPanel = 250;  // the wait-time distributions
// 210 + 1000 + 30 + 250, and 20 of margin on the right: 1510.
constexpr int kWidth = kLeft + kPlot + kPanelGap + kPanel + 20;
constexpr int kTop = 80;  // title, legend and the upper axis
// Must hold the tick numbers at 17 below the body and the words at 32 below it.
constexpr int kAxis = 40;
constexpr int kRowHeight = 14;
// Has to fit a heading at 9, bars rising up to 25 from a base line at 38, and the labels at 47.
constexpr int kPanelSlot = 50;  // one lock's distribution
// Lanes share about this much height, each at least a panel slot high.
constexpr int kLanesHeight = 600;
// Keeps a few locks from getting huge lanes: one lock alone would otherwise take all 600.
constexpr int kMaxLaneHeight = 110;
constexpr size_t kLabelColumns = 30;
constexpr size_t kHostColumns = 12;  // of a row label's machine
constexpr size_t kTipColumns = 40;

// Twenty colours a reader tells apart on white, none of them the grey of merged bars.
const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf",
                                "#0b3d91", "#f6c700", "#00a087", "#a50f15", "#ff9da7",
                                "#5b3a29", "#7fc97f", "#6a51a3", "#f781bf", "#cab2d6"};
// Also stands for "no colour yet" in Lane::last_colour, being one past the last index.
constexpr uint32_t kColourCount = sizeof(kColours) / sizeof(kColours[0]);

// The values index kMarkWords, so both lists must keep one order; kMarkKinds is their count and
// limits how far Merge looks back.
enum MarkKind : uint8_t {
  kBusyMark,
  kTimeoutMark,
  kDeathMark,
  kAbandonedMark,
  kDeadlockMark,
  kMarkKinds
};
const char* const kMarkWords[] = {"busy refusal", "timeout", "owner gone holding it",
                                  "grant of an abandoned lock",
                                  "refused: the wait would close a cycle of waits"};

// The apostrophe may stay as it is because attributes are written in double quotes. Going byte by
// byte does not harm UTF-8: the bytes of a longer character never equal these ASCII ones.
std::string Xml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
  return out;
}

// A name as a label or tooltip shows it: escaped, and cut to a few columns.
std::string Label(const std::string& name, size_t columns) {
  // Xml comes last: cutting after it could split an entity such as &amp; and leave the document
  // malformed.
  return Xml(CutToWidth(EscapeForDisplay(name), columns));
}

// A wait or hold, in nanoseconds until drawn; merged ones count what they cover.
struct Bar {
  // Merging widens these to cover both bars and the gap between them, so t1 - t0 can exceed the
  // summed times below.
  uint64_t t0, t1;
  uint32_t key;  // what colours it: a lock's index, or an owner's colour
  uint32_t count;
  // After a merge, pid and thread are still those of the first bar.
  uint32_t pid;
  uint64_t thread;
  // Sums over the merged bars. In an owner's row only one of the two is filled; a lane's hold
  // carries both.
  uint64_t waited_ns, held_ns;
  bool several;  // owners (or locks) besides the first
  bool hold;     // else a wait
};

// One event, or several of a kind merged at the time of the first.
struct Mark {
  uint64_t t;
  MarkKind kind;
  uint32_t count;
};

// The depth holds from t until the next step.
struct Step {
  uint64_t t;
  uint32_t depth;
};

// What one row or lane keeps: bars in the order they ended, marks, and (lanes)
// the waiters' count over time, each merged to a pixel once it grows.
struct Track {
  std::vector<Bar> bars;
  std::vector<Mark> marks;
  std::vector<Step> steps;
  size_t compacted = 0;  // the sizes after the last merge
};

// True for overlapping spans too. Adding px on the left avoids an unsigned subtraction that would
// wrap for them. With a_end 100 and px 10, a start of 109 is near and 110 is not.
bool Near(uint64_t a_end, uint64_t b_start, uint64_t px) {
  return b_start < a_end + px;
}

// Merges neighbours closer than px: bars when either is narrower than px
// (or both show the same owner and key), marks of one kind, steps keeping the
// deepest. Each pass keeps what is px apart, so at most a few per px remain.
void Merge(Track* t, uint64_t px) {
  // Px() gives 0 while the trace spans less than 1000 ns. Nothing is merged then, and Grow asks
  // again at the next addition.
  if (px == 0) return;
  std::vector<Bar>& b = t->bars;
  // Compacts in place: out never passes i, so a write cannot destroy a bar still to be read.
  size_t out = 0;
  for (size_t i = 0; i < b.size(); ++i) {
    if (out > 0) {
      Bar& a = b[out - 1];
      const Bar& c = b[i];
      // Once a bar covers several owners or keys it is never the same as another, even if its
      // first owner matches.
      bool same = a.key == c.key && a.pid == c.pid && a.thread == c.thread && !a.several;
      // With px 10, bars 0-4 and 8-30 merge into 0-30, as the first is narrow. Bars 0-50 and
      // 55-100 of two owners stay apart: both are wide enough to be seen.
      if (Near(a.t1, c.t0, px) && (same || a.t1 - a.t0 < px || c.t1 - c.t0 < px)) {
        a.several = a.several || c.several || !same;
        // Bars are ordered by their end, so the later one may have begun earlier.
        a.t0 = std::min(a.t0, c.t0);
        a.t1 = std::max(a.t1, c.t1);
        a.count += c.count;
        a.waited_ns += c.waited_ns;
        a.held_ns += c.held_ns;
        continue;
      }
    }
    b[out++] = b[i];
  }
  b.resize(out);
  std::vector<Mark>& m = t->marks;
  out = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    // The walk back is bounded, which keeps the cost per mark constant however long the list is.
    size_t k = out;  // the last kept mark of this kind, within the last few
    while (k > 0 && out - k < kMarkKinds && m[k - 1].kind != m[i].kind) --k;
    // The kept mark's time does not move, so a dense run cannot collapse into one: with px 10,
    // marks at 0, 6 and 12 become 0 (counting two) and 12.
    if (k > 0 && m[k - 1].kind == m[i].kind && Near(m[k - 1].t, m[i].t, px)) {
      m[k - 1].count += m[i].count;
      continue;
    }
    m[out++] = m[i];
  }
  m.resize(out);
  std::vector<Step>& s = t->steps;
  out = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (out > 0 && Near(s[out - 1].t, s[i].t, px)) {
      // Keeping the deepest leaves a short peak visible: with px 10, depths 2 at 0, 5 at 4 and 1
      // at 9 become 5 at 0.
      s[out - 1].depth = std::max(s[out - 1].depth, s[i].depth);
      continue;
    }
    s[out++] = s[i];
  }
  s.resize(out);
  // Grow compares against this, so that a track which cannot shrink further is not merged again at
  // each addition.
  t->compacted = b.size() + m.size() + s.size();
}

// A lock's colour follows from its name alone (FNV-1a), so that two runs, or two
// pictures of one, show the same lock in the same colour.
uint32_t NameColour(const std::string& name) {
  uint32_t h = 2166136261u;
  // The bytes must be unsigned: a signed char above 127 would be sign-extended and flip the upper
  // bits of h. The product wraps modulo 2^32, as the hash needs.
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return h % kColourCount;
}

// One lock, at the index lock_of gives for its name. It is filled even while owners have rows, so
// that dropping the rows loses nothing the lanes need.
struct Lane {
  std::string name;
  uint32_t colour;  // NameColour(name)
  Track track;
  size_t activity = 0;  // events: what picks the lanes drawn
  // The scale of the drawn queue area and the number in the lane's label.
  uint32_t deepest = 0;
  // The colour of the hold that ended last, so that the next one can differ from it.
  uint32_t last_colour = kColourCount;
};

// One owner, that is one thread of one process on one machine.
struct Row {
  uint32_t pid;
  uint64_t thread;
  std::string host;  // a cluster's: where pid runs (pids of two machines may be alike)
  // Also what groups the rows when they are drawn.
  uint32_t lock;     // the first it used
  bool several = false;
  Track track;  // holds and marks
  // Apart from the holds, so that Merge never joins a wait with a hold and the waits can be drawn
  // beneath.
  Track waits;
};

// The start of a wait or hold, kept until the event that ends it, with the owner it began with.
struct Open {
  uint64_t since_ns;
  uint64_t waited_ns;  // of a hold: how long its wait was
  uint32_t pid;
  uint64_t thread;
  std::string host;
};

// An owner's row: by machine, process and thread.
using RowKey = std::tuple<std::string, uint32_t, uint64_t>;

// Takes the upper half of the hash: the low bits of a product depend only on the low bits of its
// factors, the high ones on far more.
uint32_t OwnerColour(uint32_t pid, uint64_t thread) {
  uint64_t h = (uint64_t(pid) * 0x9E3779B97F4A7C15ull) ^ (thread * 0xC2B2AE3D27D4EB4Full);
  return uint32_t((h >> 32) % kColourCount);
}

// The distance between gridlines: the smallest of 1, 2 or 5 times a power of ten that is at least
// a tenth of the span. For 3.7 s, raw is 0.37 and p 0.1, which gives 0.5. The span must be above
// zero, for the logarithm's sake.
double NiceStep(double span) {
  double raw = span / 10, p = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

std::string Who(uint32_t pid, uint64_t thread) {
  return "pid " + std::to_string(pid) + " thread " + std::to_string(thread);
}

// The wait-time buckets of the distributions: below 1 us, then decades from 1 us
// on, as many as the longest wait needs and at least up to 10 s.
constexpr int kMinBuckets = 8;
// Counts the edges that ns has reached: 999 gives 0, 1000 and 9999 give 1, 10000 gives 2.
int Bucket(uint64_t ns) {
  int b = 0;
  for (uint64_t edge = 1000; ns >= edge; edge *= 10) {
    ++b;
    // Stops before the next multiplication would overflow 64 bits and the loop go on with a
    // wrapped edge; the highest bucket is thus 17.
    if (edge > UINT64_MAX / 10) break;
  }
  return b;
}
// A decade's edge in the unit of its upper edge: "0.1" of "0.1-1 ms".
std::string EdgeText(double ns, double unit_ns) {
  // %g drops trailing zeros, so the edges read "0.1" and "10".
  char text[32];
  snprintf(text, sizeof(text), "%g", ns / unit_ns);
  return text;
}
// "< 1 us", "1-10 us", ..., "0.1-1 s", "1-10 s", "10-100 s", "100-1000 s", ...
std::string BucketWords(int bucket) {
  if (bucket == 0) return "< 1 us";
  // Bucket 3 runs from 1e5 to 1e6 ns. Its upper edge is past 1e5, so the unit is ms and the words
  // are "0.1-1 ms".
  const double low = 1000 * std::pow(10.0, bucket - 1), high = low * 10;
  const char* unit = high <= 1e5 ? "us" : high <= 1e8 ? "ms" : "s";
  // The limits must match those of the line above, or the number and its unit would disagree.
  const double unit_ns = high <= 1e5 ? 1e3 : high <= 1e8 ? 1e6 : 1e9;
  return EdgeText(low, unit_ns) + "-" + EdgeText(high, unit_ns) + " " + unit;
}

}  // namespace

struct TimelineBuilder::State {
  bool any = false;
  uint64_t start = 0, end = 0;
  // A lock's index in lanes. Lanes are only ever appended, so an index stays valid and can serve
  // as a bar's key.
  std::map<std::string, uint32_t> lock_of;
  std::vector<Lane> lanes;
  // Owners get rows while they are few; past that only lanes are drawn.
  bool rows_kept = true;
  std::map<RowKey, uint32_t> row_of;
  std::vector<Row> rows;
  // Open waits and holds: (client, lock) -> since when, whose.
  std::map<std::pair<uint32_t, uint32_t>, Open> waiting, holding;

  // The length of a pixel for the trace so far. As end only grows, a merge made early is never
  // coarser than the final pixel.
  uint64_t Px() const { return (end - start) / kPlot; }
  void Grow(Track* t) {
    size_t size = t->bars.size() + t->marks.size() + t->steps.size();
    // Waiting for the size to double keeps the total merging work in proportion to the events: a
    // track merged down to 300 entries is next merged at 601.
    if (size > 256 && size > 2 * t->compacted) Merge(t, Px());
  }
};

TimelineBuilder::TimelineBuilder() : state_(new State) {}
// Defaulted after State's definition, so that destroying state_ sees the complete type.
TimelineBuilder::~TimelineBuilder() = default;

// Times must not run backwards: they are unsigned, and both the durations here and the positions
// in Svg come from subtracting an earlier time.
void TimelineBuilder::Add(const LockEvent& e) {
  if (e.kind == LockEventKind::kConnect) return;  // a client, not a lock operation
  State& st = *state_;
  if (!st.any) st.start = e.t_ns;
  st.any = true;
  st.end = std::max(st.end, e.t_ns);
  // The current size is the index a new lane will get; emplace ignores it when the name is known.
  auto [lock_it, new_lock] = st.lock_of.emplace(e.name, uint32_t(st.lanes.size()));
  if (new_lock) st.lanes.push_back({e.name, NameColour(e.name), {}, 0, 0, kColourCount});
  const uint32_t lock = lock_it->second;
  // Taken after the push_back, which may move the lanes; nothing below adds another, so the
  // reference holds.
  Lane& lane = st.lanes[lock];
  ++lane.activity;
  // Stays null once rows are given up, which the code below tests before it touches a row.
  Row* row = nullptr;
  if (st.rows_kept) {
    auto [row_it, new_row] =
        st.row_of.emplace(RowKey{e.host, e.process_id, e.thread_id}, uint32_t(st.rows.size()));
    if (new_row) st.rows.push_back({e.process_id, e.thread_id, e.host, lock, false, {}, {}});
    // One owner too many ends the rows for good and frees them. row_it is dead after that, hence
    // the else.
    if (st.rows.size() > kTimelineOwnerRows) {
      st.rows_kept = false;
      st.rows = {};
      st.row_of = {};
    } else {
      row = &st.rows[row_it->second];
      row->several = row->several || row->lock != lock;
    }
  }
  // Files a mark with the lock and, if there is one, with the owner's row, since either may be
  // what is drawn.
  auto mark = [&](MarkKind kind) {
    lane.track.marks.push_back({e.t_ns, kind, 1});
    st.Grow(&lane.track);
    if (row != nullptr) {
      row->track.marks.push_back({e.t_ns, kind, 1});
      st.Grow(&row->track);
    }
  };
  // A client has at most one open wait and one open hold per lock; a new start replaces an older
  // one left open.
  const auto who = std::make_pair(e.client_id, lock);
  uint64_t waited = 0;
  // Ends this client's wait for the lock, if one is open, and leaves its length in waited. A grant
  // without a wait keeps waited at 0.
  auto close_wait = [&] {
    auto it = st.waiting.find(who);
    if (it == st.waiting.end()) return;
    waited = e.t_ns - it->second.since_ns;
    if (row != nullptr) {
      row->waits.bars.push_back({it->second.since_ns, e.t_ns, lock, 1, e.process_id, e.thread_id,
                                 waited, 0, false, false});
      st.Grow(&row->waits);
    }
    st.waiting.erase(it);
  };
  switch (e.kind) {
    case LockEventKind::kWait:
      st.waiting[who] = {e.t_ns, 0, e.process_id, e.thread_id, e.host};
      break;
    case LockEventKind::kGrant:
    case LockEventKind::kGrantAbandoned:
      // Has to precede the next line, which stores the waited time this sets.
      close_wait();
      st.holding[who] = {e.t_ns, waited, e.process_id, e.thread_id, e.host};
      if (e.kind == LockEventKind::kGrantAbandoned) mark(kAbandonedMark);
      break;
    case LockEventKind::kRelease:
    case LockEventKind::kAbandon:
      // A release with no hold on record, as when the trace began in the middle of it, draws no
      // bar.
      if (auto it = st.holding.find(who); it != st.holding.end()) {
        const Open& h = it->second;
        uint32_t colour = OwnerColour(h.pid, h.thread);
        // Two holds in a row get different colours even if their owners hash alike or are the
        // same; 19 goes on to 0.
        if (colour == lane.last_colour) colour = (colour + 1) % kColourCount;
        lane.last_colour = colour;
        lane.track.bars.push_back({h.since_ns, e.t_ns, colour, 1, h.pid, h.thread, h.waited_ns,
                                   e.t_ns - h.since_ns, false, true});
        st.Grow(&lane.track);
        if (row != nullptr) {
          // Keyed by lock, not by owner colour as in the lane. The waited time is 0 because the
          // row shows the wait as a bar of its own.
          row->track.bars.push_back(
              {h.since_ns, e.t_ns, lock, 1, h.pid, h.thread, 0, e.t_ns - h.since_ns, false, true});
          st.Grow(&row->track);
        }
        // Only now, as h refers into this entry.
        st.holding.erase(it);
      }
      if (e.kind == LockEventKind::kAbandon) mark(kDeathMark);
      break;
    case LockEventKind::kCancel:
      close_wait();
      mark(kTimeoutMark);
      break;
    // The wait ends here without a grant, and unlike a cancel it leaves no mark.
    case LockEventKind::kDrop:
      close_wait();
      break;
    case LockEventKind::kBusy:
      mark(kBusyMark);
      break;
    case LockEventKind::kDeadlock:
      mark(kDeadlockMark);
      break;
    case LockEventKind::kConnect:  // not taken above
      break;
  }
  lane.deepest = std::max(lane.deepest, e.queue);
  // Only a change of depth makes a step; events that leave the queue alone cost no memory here.
  if (lane.track.steps.empty() || lane.track.steps.back().depth != e.queue) {
    lane.track.steps.push_back({e.t_ns, e.queue});
    st.Grow(&lane.track);
  }
}

// Returns the complete document, also for a trace without events, whose span then counts as 1 ns.
// Open waits and holds are added to the tracks first, so a second call would add them twice.
std::string TimelineBuilder::Svg(const LockReport& report) {
  State& st = *state_;
  // What is still open when the trace ends runs to its end.
  for (const auto& [who, w] : st.waiting) {
    auto it = st.row_of.find({w.host, w.pid, w.thread});
    if (st.rows_kept && it != st.row_of.end())
      st.rows[it->second].waits.bars.push_back({w.since_ns, st.end, who.second, 1, w.pid, w.thread,
                                                st.end - w.since_ns, 0, false, false});
  }
  for (const auto& [who, h] : st.holding) {
    Lane& lane = st.lanes[who.second];
    // Goes in last, which keeps the bars in the order they end: nothing ends after st.end.
    lane.track.bars.push_back({h.since_ns, st.end, OwnerColour(h.pid, h.thread), 1, h.pid, h.thread,
                               h.waited_ns, st.end - h.since_ns, false, true});
    auto it = st.row_of.find({h.host, h.pid, h.thread});
    if (st.rows_kept && it != st.row_of.end())
      st.rows[it->second].track.bars.push_back({h.since_ns, st.end, who.second, 1, h.pid, h.thread,
                                                0, st.end - h.since_ns, false, true});
  }
  const bool by_owner = st.rows_kept;
  // The lanes drawn: the busiest locks, in the order they first came.
  std::vector<uint32_t> shown;
  for (uint32_t i = 0; i < st.lanes.size(); ++i) shown.push_back(i);
  if (shown.size() > kTimelineLanes) {
    // Only splits off the busiest. Ties go to the lock that came first, so the same trace yields
    // the same choice; the sort below then restores the order of appearance.
    std::nth_element(shown.begin(), shown.begin() + kTimelineLanes, shown.end(),
                     [&](uint32_t a, uint32_t b) {
                       return st.lanes[a].activity > st.lanes[b].activity ||
                              (st.lanes[a].activity == st.lanes[b].activity && a < b);
                     });
    shown.resize(kTimelineLanes);
    std::sort(shown.begin(), shown.end());
  }
  // Rows of one lock together, each lock's in the order they first came: a lock's
  // queue then reads as a staircase.
  std::vector<uint32_t> order;
  if (by_owner) {
    for (uint32_t i = 0; i < st.rows.size(); ++i) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return st.rows[a].lock < st.rows[b].lock; });
  }
  // Just the tracks that will be drawn, so that the limits below count what ends up in the
  // picture.
  std::vector<Track*> tracks;
  if (by_owner)
    for (Row& r : st.rows) tracks.insert(tracks.end(), {&r.waits, &r.track});
  else
    for (uint32_t i : shown) tracks.push_back(&st.lanes[i].track);

  // Merge to the pixel, then coarser until the picture is within its bounds.
  const uint64_t span_ns = std::max<uint64_t>(st.end - st.start, 1);
  // May be below 1: a trace of 500 ns has 0.5 ns to the pixel. Merging uses whole nanoseconds, and
  // at least 1.
  const double px_ns = double(span_ns) / kPlot;
  // For a 10 s trace the passes use 10 ms, 20 ms, 40 ms and so on.
  for (uint64_t px = std::max<uint64_t>(1, uint64_t(px_ns));; px *= 2) {
    size_t bars = 0, marks = 0;
    for (Track* t : tracks) {
      Merge(t, px);
      bars += t->bars.size();
      marks += t->marks.size();
    }
    // Past the whole span further doubling gains nothing, so the loop ends there even if the
    // limits are not met.
    if ((bars <= kTimelineMaxBars && marks <= kTimelineMaxMarks) || px > span_ns) break;
  }
  // The first event lands at 210, the end of the trace at 1210.
  auto x = [&](uint64_t t) { return double(kLeft) + double(t - st.start) / px_ns; };

  // One lock gets 110, ten get 60 each, and twenty get 50, as 30 would be too low for a panel
  // slot.
  const int lane_h =
      std::clamp(kLanesHeight / std::max(1, int(shown.size())), kPanelSlot, kMaxLaneHeight);
  const int row_h = by_owner ? kRowHeight : lane_h;
  // With lanes, each distribution stands level with its lock's lane. Owners' rows are lower than a
  // panel slot and follow their own spacing.
  const int slot = by_owner ? kPanelSlot : lane_h;
  const int rows_count = int(by_owner ? order.size() : shown.size());
  const int panel_h = int(shown.size()) * slot;
  // Whichever column is taller decides: 10 owners and 4 locks need max(140, 200).
  const int body = std::max(rows_count * row_h, panel_h);
  const int height = kTop + body + kAxis;
  const int bottom = kTop + body;

  std::string out;
  // Reused by each snprintf, which cuts what does not fit. Names and tooltips, whose length
  // varies, are therefore appended to out directly.
  char buf[1024];
  snprintf(
      buf, sizeof(buf),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"sans-serif\" font-size=\"11\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      kWidth, height, kWidth, height);
  out += buf;
  const std::string summary = Xml(LockReportSummary(report));
  out += "<title>" + summary + "</title>\n";
  out += "<text x=\"10\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" + summary + "</text>\n";
  // Legend: in rows, each lock's colour; then what the shapes mean.
  int lx = 10;
  // Lanes need no such key: there the colours belong to owners, and each lock has its label.
  if (by_owner) {
    for (size_t i = 0; i < shown.size(); ++i) {
      snprintf(buf, sizeof(buf),
               "<rect x=\"%d\" y=\"28\" width=\"12\" height=\"10\" fill=\"%s\"/><text x=\"%d\" "
               "y=\"37\">",
               lx, kColours[st.lanes[shown[i]].colour], lx + 16);
      std::string name = CutToWidth(EscapeForDisplay(st.lanes[shown[i]].name), 16);
      out += buf + Xml(name) + "</text>\n";
      // Estimates 7 pixels a column, plus the swatch and gaps: a name 10 columns wide takes 94.
      lx += 24 + 7 * int(DisplayWidth(name));
      // Later locks go without a key. An entry takes up to 24 + 7 * 16 = 136, so one starting at
      // 1310 still ends inside the 1510.
      if (lx > kWidth - 200) break;
    }
    if (lx > 10) lx = 10;  // the shapes' legend goes on the next line
  }
  const int ly = by_owner ? 52 : 37;
  // The offsets from lx are fixed to the length of the words, so a longer text means moving
  // everything after it.
  snprintf(buf, sizeof(buf),
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">%s</text>\n"
           "<circle class=\"key\" cx=\"%d\" cy=\"%d\" r=\"2.5\" fill=\"#666\"/>"
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">busy</text>\n"
           "<path class=\"key\" d=\"M%d %dl6 6M%d %dl-6 6\" stroke=\"black\"/>"
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">timeout</text>\n"
           "<path class=\"key\" d=\"M%d %dh8l-4 7z\" fill=\"#d00\"/>"
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">owner gone holding it</text>\n"
           "<path class=\"key\" d=\"M%d %dl4 -7l4 7z\" fill=\"black\"/>"
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">granted as abandoned</text>\n"
           "<path class=\"key\" d=\"M%d %dl4 -4l4 4l-4 4z\" fill=\"#7b2cbf\"/>"
           "<text x=\"%d\" y=\"%d\" fill=\"#444\">deadlock refused</text>\n",
           lx, ly,
           by_owner ? "light: waiting, solid: holding, in the lock's colour."
                    : "one lane per lock: bars are holds, in their owner's colour; shaded: "
                      "waiters in line.",
           lx + 470, ly - 4, lx + 476, ly, lx + 520, ly - 8, lx + 526, ly - 8, lx + 532, ly,
           lx + 585, ly - 8, lx + 597, ly, lx + 725, ly - 1, lx + 737, ly, lx + 885, ly - 4,
           lx + 897, ly);
  out += buf;

  // Gridlines and the axes, in seconds from the first event, above and below.
  const double secs = double(span_ns) / 1e9, step = NiceStep(secs);
  // The small tolerance keeps a line that falls on the very end of the span from being lost to
  // rounding.
  for (int k = 0; k <= 50 && double(k) * step <= secs * (1 + 1e-9); ++k) {
    int tx = int(std::lround(x(st.start) + double(k) * step / secs * kPlot));
    snprintf(buf, sizeof(buf),
             "<path class=\"grid\" d=\"M%d %dV%d\" stroke=\"#ddd\"/>"
             "<path d=\"M%d %dv-5M%d %dv5\" stroke=\"black\"/>"
             "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%g</text>"
             "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%g</text>\n",
             tx, kTop, bottom, tx, kTop, tx, bottom, tx, kTop - 8, double(k) * step, tx,
             bottom + 17, double(k) * step);
    out += buf;
  }
  snprintf(buf, sizeof(buf),
           "<path d=\"M%d %dH%dM%d %dH%d\" stroke=\"black\"/>"
           "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">seconds</text>\n",
           kLeft, kTop, kLeft + kPlot, kLeft, bottom, kLeft + kPlot, kLeft + kPlot, bottom + 32);
  out += buf;

  // The tip goes in as markup, so callers must have escaped any name in it.
  auto bar = [&](const Bar& b, int y, int h, const char* cls, const std::string& fill,
                 const std::string& tip) {
    // At least a pixel wide, or very short waits and holds would vanish.
    double x0 = x(b.t0), w = std::max(1.0, x(b.t1) - x0);
    snprintf(buf, sizeof(buf),
             "<rect class=\"%s\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"%s>",
             cls, x0, y, w, h, fill.c_str(),
             strcmp(cls, "wait") == 0 ? " fill-opacity=\"0.3\"" : "");
    out += buf;
    out += "<title>" + tip + "</title></rect>\n";
  };
  // Draws a track's marks in a band of height h from y. Each shape's element is left open by the
  // switch so that its tooltip can go inside.
  auto marks = [&](const Track& t, int y, int h) {
    for (const Mark& m : t.marks) {
      double mx = x(m.t);
      int top = y + 1, len = std::max(3, h - 3);
      switch (m.kind) {
        case kBusyMark:
          snprintf(buf, sizeof(buf),
                   "<circle class=\"busy\" cx=\"%.1f\" cy=\"%d\" r=\"2.5\" fill=\"#666\">", mx,
                   y + h / 2);
          break;
        case kTimeoutMark:
          snprintf(buf, sizeof(buf),
                   "<path class=\"timeout\" d=\"M%.1f %dl6 %dM%.1f %dl-6 %d\" stroke=\"black\">",
                   mx - 3, top, len, mx + 3, top, len);
          break;
        case kDeathMark:
          snprintf(buf, sizeof(buf), "<path class=\"death\" d=\"M%.1f %dh8l-4 %dz\" fill=\"#d00\">",
                   mx - 4, top, len);
          break;
        case kDeadlockMark:
          snprintf(buf, sizeof(buf),
                   "<path class=\"deadlock\" d=\"M%.1f %dl4 -4l4 4l-4 4z\" fill=\"#7b2cbf\">",
                   mx - 4, y + h / 2);
          break;
        default:
          snprintf(buf, sizeof(buf),
                   "<path class=\"abandoned\" d=\"M%.1f %dl4 -%dl4 %dz\" fill=\"black\">", mx - 4,
                   top + len, len, len);
      }
      out += buf;
      std::string words = kMarkWords[m.kind];
      // The closing tag has to match the shape opened above: only busy marks are circles.
      out += "<title>" + (m.count > 1 ? std::to_string(m.count) + " x " : "") + words + "</title>" +
             (m.kind == kBusyMark ? "</circle>\n" : "</path>\n");
    }
  };

  if (by_owner) {
    for (size_t r = 0; r < order.size(); ++r) {
      const Row& row = st.rows[order[r]];
      int y = kTop + int(r) * row_h;
      if (r % 2 == 1) {
        snprintf(buf, sizeof(buf),
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n", kLeft,
                 y, kPlot, row_h);
        out += buf;
      }
      // A cluster's row says its machine too, in the same room.
      const size_t host_columns = row.host.empty() ? 0 : kHostColumns;
      // On a cluster the lock's name gets 30 - 12 / 2 = 24 columns. An owner of several locks
      // shows its thread instead, as no one name would fit the row.
      std::string label =
          "pid " + std::to_string(row.pid) +
          (row.host.empty() ? "" : " on " + Label(row.host, host_columns)) + " / " +
          (row.several ? "thread " + std::to_string(row.thread)
                       : Label(st.lanes[row.lock].name, kLabelColumns - host_columns / 2));
      snprintf(buf, sizeof(buf), "<text class=\"label\" x=\"%d\" y=\"%d\" text-anchor=\"end\">",
               kLeft - 6, y + row_h - 3);
      out += buf + label + "</text>\n";
      // Waits first, so that holds are painted over them.
      for (const Track* t : {&row.waits, &row.track}) {
        for (const Bar& b : t->bars) {
          const bool hold = b.hold;
          std::string lock =
              b.several ? std::string("several locks") : Label(st.lanes[b.key].name, kTipColumns);
          std::string tip = b.count > 1
                                ? std::to_string(b.count) + (hold ? " holds" : " waits") + " of " +
                                      Who(b.pid, b.thread) + " on " + lock + ": " +
                                      (hold ? "held " : "waited ") +
                                      DurationText(hold ? b.held_ns : b.waited_ns) + " in all"
                                : Who(b.pid, b.thread) + " on " + lock + ": " +
                                      (hold ? "held " + DurationText(b.held_ns)
                                            : "waited " + DurationText(b.waited_ns));
          // The key is a lock's index here. A bar merged over several locks keeps the first one's
          // colour, and only its tooltip tells.
          bar(b, y + 1, row_h - 2, hold ? "hold" : "wait", kColours[st.lanes[b.key].colour], tip);
        }
      }
      marks(row.track, y, row_h);
    }
  } else {
    for (size_t r = 0; r < shown.size(); ++r) {
      const Lane& lane = st.lanes[shown[r]];
      int y = kTop + int(r) * row_h;
      if (r % 2 == 1) {
        snprintf(buf, sizeof(buf),
                 "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n", kLeft,
                 y, kPlot, row_h);
        out += buf;
      }
      snprintf(buf, sizeof(buf), "<text class=\"label\" x=\"%d\" y=\"%d\" text-anchor=\"end\">",
               kLeft - 6, y + 14);
      out += buf + Label(lane.name, kLabelColumns) + "</text>\n";
      snprintf(buf, sizeof(buf),
               "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#666\" font-size=\"9\">up to "
               "%u waiting</text>\n",
               kLeft - 6, y + 27, lane.deepest);
      out += buf;
      // The line of waiters: a step area, as deep as the lane's deepest line.
      if (lane.deepest > 0 && !lane.track.steps.empty()) {
        // The queue gets two fifths of the lane, the holds three. In a lane of 110 that is 40 and
        // 61 pixels: holds end at 64 and the queue starts no higher than 67, so they do not
        // overlap.
        const int base = y + row_h - 3, room = (row_h - 8) * 2 / 5;
        std::string d = "M" + std::to_string(kLeft) + " " + std::to_string(base);
        for (const Step& s : lane.track.steps) {
          // H runs on at the old depth up to the step's time, then V jumps to the new one. With 40
          // pixels of room and a deepest line of 4, a depth of 2 stands 20 high.
          snprintf(buf, sizeof(buf), "H%.1fV%d", x(s.t),
                   base - int(std::lround(double(s.depth) * room / lane.deepest)));
          d += buf;
        }
        // Carries the last depth to the end of the plot and closes the area along its base.
        snprintf(buf, sizeof(buf), "H%dV%dz", kLeft + kPlot, base);
        out +=
            "<path class=\"queue\" d=\"" + d + buf + "\" fill=\"#999\" fill-opacity=\"0.35\"/>\n";
      }
      for (const Bar& b : lane.track.bars) {
        std::string tip = b.count > 1
                              ? std::to_string(b.count) + " holds, from " + Who(b.pid, b.thread) +
                                    (b.several ? " and others" : "") + ": held " +
                                    DurationText(b.held_ns) + ", waited " +
                                    DurationText(b.waited_ns) + " in all"
                              : Who(b.pid, b.thread) + ": waited " + DurationText(b.waited_ns) +
                                    ", held " + DurationText(b.held_ns);
        // Here the key is the colour's own index, unlike in the rows; grey marks a bar of several
        // owners.
        bar(b, y + 3, (row_h - 8) * 3 / 5, "hold", b.several ? "#555" : kColours[b.key], tip);
      }
      marks(lane.track, y + 2, (row_h - 8) * 3 / 5 + 2);
    }
  }

  // Per lock, its wait times by decade, the decades reaching the longest wait.
  std::map<std::string, const LockFigures*> figures;
  // Points into the report, which outlasts this call; nothing is copied.
  for (const LockFigures& f : report.locks) figures[f.name] = &f;
  // One number for all locks, so that the same decade stands at the same place in each panel. A
  // longest wait of 30 s falls in bucket 8 and makes it 9.
  int buckets = kMinBuckets;
  for (size_t r = 0; r < shown.size(); ++r)
    if (auto it = figures.find(st.lanes[shown[r]].name); it != figures.end())
      for (uint64_t w : it->second->waits_ns) buckets = std::max(buckets, Bucket(w) + 1);
  // Eight buckets get 31 pixels each; the remainder is left empty on the right.
  const int bucket_w = kPanel / buckets;
  const int px0 = kLeft + kPlot + kPanelGap;
  // Keeps what follows the dash of the last bucket: "1-10 s" gives "1 us to 10 s". With at least 8
  // buckets the last one always has a dash.
  const std::string range =
      "1 us to " + BucketWords(buckets - 1).substr(BucketWords(buckets - 1).find('-') + 1);
  snprintf(buf, sizeof(buf),
           "<text x=\"%d\" y=\"%d\" font-weight=\"bold\">wait times, per lock</text>"
           "<text x=\"%d\" y=\"%d\" fill=\"#666\" font-size=\"9\">%s, a bar per "
           "decade</text>\n",
           px0, kTop - 22, px0, kTop - 8, Xml(range).c_str());
  out += buf;
  for (size_t r = 0; r < shown.size(); ++r) {
    const Lane& lane = st.lanes[shown[r]];
    // With lanes the palette stands for owners, so the distributions take one colour outside it.
    const char* colour = by_owner ? kColours[lane.colour] : "#4a78b0";
    int y = kTop + int(r) * slot;
    auto it = figures.find(lane.name);
    std::vector<size_t> counts(size_t(buckets), 0);
    size_t most = 0;
    if (it != figures.end()) {
      // Stays in range because buckets was sized over the waits of these same locks.
      for (uint64_t w : it->second->waits_ns) ++counts[size_t(Bucket(w))];
      for (size_t c : counts) most = std::max(most, c);
    }
    std::string head = CutToWidth(EscapeForDisplay(lane.name), 18);
    if (it != figures.end() && !it->second->waits_ns.empty())
      head += ": p50 " + DurationText(Percentile(it->second->waits_ns, 50)) + ", p99 " +
              DurationText(Percentile(it->second->waits_ns, 99));
    else
      head += ": no waits";
    snprintf(buf, sizeof(buf),
             "<text class=\"panel\" x=\"%d\" y=\"%d\" font-size=\"9\" fill=\"%s\">", px0, y + 9,
             by_owner ? colour : "#333");
    out += buf + Xml(head) + "</text>\n";
    for (int k = 0; k < buckets && most > 0; ++k) {
      if (counts[size_t(k)] == 0) continue;
      // Scaled to the lock's own fullest bucket at 25 pixels, so heights do not compare between
      // locks. A count of 3 against 200 rounds to 0 and is raised to 1 to stay visible.
      int h = std::max(1, int(std::lround(double(counts[size_t(k)]) * 25 / double(most))));
      snprintf(buf, sizeof(buf),
               "<rect class=\"dist\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"%s\">"
               "<title>%s: %zu</title></rect>",
               px0 + k * bucket_w, y + 38 - h, bucket_w - 3, h, colour, Xml(BucketWords(k)).c_str(),
               counts[size_t(k)]);
      out += buf;
    }
    snprintf(buf, sizeof(buf),
             "<path d=\"M%d %dh%d\" stroke=\"#aaa\"/><g font-size=\"8\" fill=\"#666\">", px0,
             y + 38, kPanel - 3);
    out += buf;
    // A label at 1 us, 1 ms, 1 s, 1000 s...
    static const char* const kEdgeLabels[] = {"1us", "1ms", "1s", "1ks", "1Ms"};
    // Bucket 1 begins at 1 us and each label is three decades on, at buckets 4, 7, 10 and 13.
    for (int k = 1, label = 0; k < buckets && label < 5; k += 3, ++label) {
      snprintf(buf, sizeof(buf), "<text x=\"%d\" y=\"%d\">%s</text>", px0 + k * bucket_w, y + 47,
               kEdgeLabels[label]);
      out += buf;
    }
    out += "</g>\n";
  }
  if (st.lanes.size() > shown.size()) {
    snprintf(buf, sizeof(buf),
             "<text x=\"%d\" y=\"%d\" fill=\"#a00\">%zu more locks not drawn (the %zu busiest "
             "are)</text>\n",
             kLeft, bottom + 32, st.lanes.size() - shown.size(), shown.size());
    out += buf;
  }
  return out + "</svg>\n";
}

std::string TimelineSvg(const LockTrace& trace, const LockReport& report) {
  TimelineBuilder builder;
  for (const LockEvent& e : trace.events) builder.Add(e);
  return builder.Svg(report);
}

}  // namespace kvipc
