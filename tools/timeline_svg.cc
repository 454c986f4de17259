#include "timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "display_text.h"

namespace kvipc {
namespace {

constexpr int kWidth = 1200;  // the whole picture
constexpr int kLeft = 190;    // room for row labels
constexpr int kRight = 20;
constexpr int kTop = 56;   // title and legend
constexpr int kAxis = 34;  // below the rows
constexpr int kPlot = kWidth - kLeft - kRight;

// Colours a reader tells apart, one per lock name in order.
const char* const kColours[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

std::string Xml(const std::string& text) {
  std::string out;
  for (char c : EscapeForDisplay(text)) {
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

struct Bar {
  int x0, x1;  // pixels, x1 > x0
};

// Bars of one row, kind and colour, merged where they touch.
struct Track {
  std::vector<Bar> bars;
  void Add(int x0, int x1) {
    x1 = std::max(x1, x0 + 1);
    if (!bars.empty() && x0 <= bars.back().x1) {
      bars.back().x1 = std::max(bars.back().x1, x1);
      return;
    }
    bars.push_back({x0, x1});
  }
};

struct Row {
  uint32_t pid;
  uint64_t thread;
  std::vector<std::string> names;           // locks it used, in first use order
  std::map<size_t, Track> waits, holds;     // by colour
  std::vector<std::pair<int, bool>> marks;  // x, abandoned (else a timeout)
};

double NiceStep(double span) {
  double raw = span / 10, p = std::pow(10, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (raw <= m * p) return m * p;
  return 10 * p;
}

}  // namespace

std::string TimelineSvg(const LockTrace& trace, const LockReport& report) {
  const auto& events = trace.events;
  uint64_t start = events.empty() ? 0 : events.front().t_ns;
  uint64_t end = events.empty() ? 1 : std::max(events.back().t_ns, start + 1);
  double span = double(end - start);
  auto x = [&](uint64_t t) { return kLeft + int(double(t - start) / span * kPlot); };

  std::map<std::string, size_t> colour;  // lock name -> colour index, in first use order
  std::vector<std::string> names;
  std::map<std::pair<uint32_t, uint64_t>, size_t> row_of;  // (pid, thread) -> row
  std::map<uint32_t, size_t> row_of_client;
  std::vector<Row> rows;
  // Open waits and holds: (client, name) -> since.
  std::map<std::pair<uint32_t, std::string>, uint64_t> waiting, holding;
  for (const LockEvent& e : events) {
    if (!colour.count(e.name)) {
      colour[e.name] = names.size();
      names.push_back(e.name);
    }
    auto key = std::make_pair(e.process_id, e.thread_id);
    if (!row_of.count(key)) {
      row_of[key] = rows.size();
      rows.push_back({e.process_id, e.thread_id, {}, {}, {}, {}});
    }
    row_of_client[e.client_id] = row_of[key];
    Row& row = rows[row_of[key]];
    if (std::find(row.names.begin(), row.names.end(), e.name) == row.names.end())
      row.names.push_back(e.name);
    size_t c = colour[e.name] % (sizeof(kColours) / sizeof(kColours[0]));
    auto who = std::make_pair(e.client_id, e.name);
    auto close_wait = [&] {
      auto it = waiting.find(who);
      if (it == waiting.end()) return;
      row.waits[c].Add(x(it->second), x(e.t_ns));
      waiting.erase(it);
    };
    switch (e.kind) {
      case LockEventKind::kWait:
        waiting[who] = e.t_ns;
        break;
      case LockEventKind::kGrant:
      case LockEventKind::kGrantAbandoned:
        close_wait();
        holding[who] = e.t_ns;
        if (e.kind == LockEventKind::kGrantAbandoned) row.marks.push_back({x(e.t_ns), true});
        break;
      case LockEventKind::kRelease:
      case LockEventKind::kAbandon:
        if (auto it = holding.find(who); it != holding.end()) {
          row.holds[c].Add(x(it->second), x(e.t_ns));
          holding.erase(it);
        }
        break;
      case LockEventKind::kCancel:
        close_wait();
        row.marks.push_back({x(e.t_ns), false});
        break;
      case LockEventKind::kDrop:
        close_wait();
        break;
      case LockEventKind::kBusy:
        break;
    }
  }
  // What is still open when the trace ends runs to its end.
  for (auto* open : {&waiting, &holding}) {
    for (const auto& [who, since] : *open) {
      Row& row = rows[row_of_client[who.first]];
      size_t c = colour[who.second] % (sizeof(kColours) / sizeof(kColours[0]));
      (open == &waiting ? row.waits : row.holds)[c].Add(x(since), x(end));
    }
  }
  // Rows of one lock together, each lock's in the order they first came: a lock's
  // queue then reads as a staircase.
  std::vector<size_t> order(rows.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return colour[rows[a].names[0]] < colour[rows[b].names[0]];
  });
  // Rows shrink to fit a long list, down to a thin line each.
  int row_h = rows.size() <= 60 ? 14 : std::max(2, 840 / int(rows.size()));
  bool labels = row_h >= 10;
  int height = kTop + int(rows.size()) * row_h + kAxis;

  std::string out;
  char buf[512];
  snprintf(
      buf, sizeof(buf),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
      "font-family=\"sans-serif\" font-size=\"11\">\n"
      "<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      kWidth, height, kWidth, height);
  out += buf;
  out += "<title>" + Xml(LockReportSummary(report)) + "</title>\n";
  out += "<text x=\"10\" y=\"18\" font-size=\"13\" font-weight=\"bold\">" +
         Xml(LockReportSummary(report)) + "</text>\n";
  // Legend: each lock's colour, then what the shapes mean.
  int lx = 10;
  for (size_t i = 0; i < names.size() && i < 40; ++i) {
    snprintf(buf, sizeof(buf), "<rect x=\"%d\" y=\"28\" width=\"12\" height=\"10\" fill=\"%s\"/>",
             lx, kColours[i % 10]);
    out += buf;
    snprintf(buf, sizeof(buf), "<text x=\"%d\" y=\"37\">", lx + 16);
    out += buf + Xml(names[i]) + "</text>\n";
    lx += 24 + 7 * int(DisplayWidth(EscapeForDisplay(names[i])));
  }
  snprintf(buf, sizeof(buf),
           "<text x=\"%d\" y=\"37\" fill=\"#555\">light: waiting, solid: holding, "
           "\xe2\x96\xb2 abandoned grant, \xc3\x97 timeout</text>\n",
           lx + 10);
  out += buf;

  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[order[r]];
    int y = kTop + int(r) * row_h;
    if (r % 2 == 1) {
      snprintf(buf, sizeof(buf),
               "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f4f4f4\"/>\n", kLeft, y,
               kPlot, row_h);
      out += buf;
    }
    if (labels) {
      std::string label =
          "pid " + std::to_string(row.pid) + " / " +
          (row.names.size() == 1 ? row.names[0] : "thread " + std::to_string(row.thread));
      snprintf(buf, sizeof(buf), "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">", kLeft - 6,
               y + row_h - 3);
      out += buf + Xml(label) + "</text>\n";
    }
    for (const auto* tracks : {&row.waits, &row.holds}) {
      bool hold = tracks == &row.holds;
      for (const auto& [c, track] : *tracks) {
        snprintf(buf, sizeof(buf), "<g class=\"%s\" fill=\"%s\"%s>", hold ? "hold" : "wait",
                 kColours[c], hold ? "" : " fill-opacity=\"0.3\"");
        out += buf;
        for (const Bar& b : track.bars) {
          snprintf(buf, sizeof(buf), "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\"/>", b.x0,
                   y + 1, b.x1 - b.x0, std::max(1, row_h - 2));
          out += buf;
        }
        out += "</g>\n";
      }
    }
    for (const auto& [mx, abandoned] : row.marks) {
      if (abandoned)
        snprintf(buf, sizeof(buf),
                 "<path class=\"abandoned\" d=\"M%d %dl4 %dh-8z\" fill=\"black\"/>\n", mx, y + 1,
                 std::max(2, row_h - 3));
      else
        snprintf(buf, sizeof(buf),
                 "<path class=\"timeout\" d=\"M%d %dl6 %dM%d %dl-6 %d\" stroke=\"black\"/>\n",
                 mx - 3, y + 1, std::max(2, row_h - 3), mx + 3, y + 1, std::max(2, row_h - 3));
      out += buf;
    }
  }
  // The axis, in seconds from the first event.
  int ay = kTop + int(rows.size()) * row_h;
  snprintf(buf, sizeof(buf), "<path d=\"M%d %dH%d\" stroke=\"black\"/>\n", kLeft, ay,
           kLeft + kPlot);
  out += buf;
  double secs = span / 1e9, step = NiceStep(secs);
  for (double t = 0; t <= secs + step / 1000; t += step) {
    int tx = kLeft + int(t / secs * kPlot);
    snprintf(buf, sizeof(buf),
             "<path d=\"M%d %dv5\" stroke=\"black\"/><text x=\"%d\" y=\"%d\" "
             "text-anchor=\"middle\">%g</text>\n",
             tx, ay, tx, ay + 17, t);
    out += buf;
  }
  snprintf(buf, sizeof(buf), "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">seconds</text>\n",
           kLeft + kPlot, ay + 30);
  out += buf;
  return out + "</svg>\n";
}

}  // namespace kvipc
