// What ipcctl makes of a lock trace: the report's figures and checks from small
// hand-made traces, the trace file read back, and the timeline picture.

#include "lock_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lock_trace.h"
#include "timeline_svg.h"

namespace {

using kvipc::LockEvent;
using K = kvipc::LockEventKind;

constexpr uint64_t kMs = 1000000;

// An event of client c (its pid is 100 + c, its thread 200 + c) on lock "L".
LockEvent E(uint64_t ms, K kind, uint32_t c, uint32_t queue = 0, const char* name = "L") {
  return {ms * kMs, kind, name, c, 100 + c, 200 + c, queue};
}

kvipc::LockTrace Trace(std::vector<LockEvent> events) {
  kvipc::LockTrace t;
  t.daemon_pid = 7;
  t.start = "2026-12-22T00:00:00.000Z";
  t.events = std::move(events);
  return t;
}

TEST(LockReportTest, FiguresAndChecksOfSmallTraces) {
  struct Case {
    const char* what;
    std::vector<LockEvent> events;
    size_t grants, waited, abandoned, cancels, busy, open_holds, holds;
    bool one_owner, fifo;
  } cases[] = {
      {"FIFO kept",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(2, K::kWait, 3, 2), E(10, K::kRelease, 1, 2),
        E(10, K::kGrant, 2, 1), E(20, K::kRelease, 2, 1), E(20, K::kGrant, 3),
        E(30, K::kRelease, 3)},
       3,
       2,
       0,
       0,
       0,
       0,
       3,
       true,
       true},
      {"FIFO broken",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(2, K::kWait, 3, 2), E(10, K::kRelease, 1, 2),
        E(10, K::kGrant, 3, 1), E(20, K::kRelease, 3, 1), E(20, K::kGrant, 2),
        E(30, K::kRelease, 2)},
       3,
       2,
       0,
       0,
       0,
       0,
       3,
       true,
       false},
      {"a grant past a waiter",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(10, K::kRelease, 1, 1), E(11, K::kGrant, 3, 1)},
       2,
       0,
       0,
       0,
       0,
       1,
       1,
       true,
       false},
      {"two owners at once",
       {E(0, K::kGrant, 1), E(5, K::kGrant, 2), E(10, K::kRelease, 1), E(12, K::kRelease, 2)},
       2,
       0,
       0,
       0,
       0,
       0,
       1,
       false,
       true},
      {"abandoned",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(10, K::kAbandon, 1, 1),
        E(10, K::kGrantAbandoned, 2), E(20, K::kRelease, 2)},
       2,
       1,
       1,
       0,
       0,
       0,
       2,
       true,
       true},
      {"a timeout leaves the line",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(2, K::kWait, 3, 2), E(5, K::kCancel, 2, 1),
        E(10, K::kRelease, 1, 1), E(10, K::kGrant, 3), E(20, K::kRelease, 3)},
       2,
       1,
       0,
       1,
       0,
       0,
       2,
       true,
       true},
      {"busy",
       {E(0, K::kGrant, 1), E(1, K::kBusy, 2), E(2, K::kRelease, 1)},
       1,
       0,
       0,
       0,
       1,
       0,
       1,
       true,
       true},
      {"cut off mid-hold",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1)},
       1,
       0,
       0,
       0,
       0,
       1,
       0,
       true,
       true},
      {"a gone waiter is dropped",
       {E(0, K::kGrant, 1), E(1, K::kWait, 2, 1), E(2, K::kWait, 3, 2), E(3, K::kDrop, 2, 1),
        E(10, K::kRelease, 1, 1), E(10, K::kGrant, 3), E(20, K::kRelease, 3)},
       2,
       1,
       0,
       0,
       0,
       0,
       2,
       true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kvipc::LockReport r = kvipc::MakeLockReport(Trace(c.events));
    ASSERT_EQ(1u, r.locks.size());
    const kvipc::LockFigures& f = r.locks[0];
    EXPECT_EQ(c.grants, f.grants);
    EXPECT_EQ(c.waited, f.waited);
    EXPECT_EQ(c.abandoned, f.abandoned);
    EXPECT_EQ(c.cancels, f.cancels);
    EXPECT_EQ(c.busy, f.busy);
    EXPECT_EQ(c.open_holds, f.open_holds);
    EXPECT_EQ(c.holds, f.holds_ns.size());
    EXPECT_EQ(c.one_owner, f.one_owner);
    EXPECT_EQ(c.fifo, f.fifo);
    EXPECT_EQ(c.one_owner && c.fifo, f.problems.empty());
    std::string text = kvipc::LockReportText(r);
    EXPECT_NE(std::string::npos, text.find(c.one_owner ? "one owner at a time" : "TWO OWNERS"))
        << text;
    EXPECT_NE(std::string::npos, text.find(c.fifo ? "FIFO kept" : "FIFO BROKEN")) << text;
  }
  // The figures of the first case, exactly.
  kvipc::LockReport r = kvipc::MakeLockReport(Trace(cases[0].events));
  const kvipc::LockFigures& f = r.locks[0];
  EXPECT_EQ(18 * kMs, kvipc::Percentile(f.waits_ns, 100));  // client 3: from 2 to 20 ms
  EXPECT_EQ(10 * kMs, kvipc::Percentile(f.holds_ns, 50));
  EXPECT_EQ(2u, f.gaps_ns.size());
  EXPECT_EQ(0u, kvipc::Percentile(f.gaps_ns, 100));
  EXPECT_EQ(2u, f.longest_queue);
  EXPECT_EQ(30 * kMs, r.wall_ns);
  EXPECT_EQ(30 * kMs, f.held_ns);
  EXPECT_EQ(0u, kvipc::LockReportJson(r).find("{\"locks\": [{\"name\": \"L\", \"grants\": 3"));
}

TEST(LockReportTest, TraceFileReadsBackAndRefusesOtherFiles) {
  kvipc::LockTrace t =
      Trace({E(1, K::kWait, 1, 1, "tab\there \"quoted\""), E(2, K::kGrant, 1, 0, "\xc3\xbc")});
  t.start_ns = 5;
  std::string text = kvipc::LockTraceHeaderJson(t) + "\n";
  for (const auto& e : t.events) text += kvipc::LockEventJson(e) + "\n";
  kvipc::LockTrace back;
  std::string why;
  ASSERT_EQ(KV_OK, kvipc::ParseLockTrace(text, &back, &why)) << why;
  EXPECT_EQ(7u, back.daemon_pid);
  EXPECT_EQ(t.start, back.start);
  ASSERT_EQ(2u, back.events.size());
  EXPECT_EQ(t.events[0].name, back.events[0].name);
  EXPECT_EQ(t.events[1].name, back.events[1].name);
  EXPECT_EQ(K::kGrant, back.events[1].kind);
  EXPECT_EQ(201u, back.events[1].thread_id);
  EXPECT_NE(KV_OK, kvipc::ParseLockTrace("{\"format\": \"something else\"}\n", &back, &why));
  EXPECT_NE(std::string::npos, why.find("line 1")) << why;
  EXPECT_NE(KV_OK,
            kvipc::ParseLockTrace(text + "{\"t_ns\": 3, \"kind\": \"jump\"}\n", &back, &why));
  EXPECT_NE(std::string::npos, why.find("line 4")) << why;
}

// Whether the text is well-formed XML of the kind the timeline writes: tags nest
// and close, attribute values are quoted, and text holds no bare '<' or '&'.
bool WellFormed(const std::string& xml, std::string* why) {
  std::vector<std::string> open;
  size_t i = xml.find("?>");
  if (xml.rfind("<?xml", 0) != 0 || i == std::string::npos)
    return *why = "no XML declaration", false;
  for (i += 2; i < xml.size();) {
    if (xml[i] == '&') {
      size_t semi = xml.find(';', i);
      if (semi == std::string::npos || semi - i > 6)
        return *why = "bare & at " + std::to_string(i), false;
      i = semi + 1;
      continue;
    }
    if (xml[i] != '<') {
      ++i;
      continue;
    }
    size_t end = xml.find('>', i);
    if (end == std::string::npos) return *why = "unclosed tag", false;
    std::string tag = xml.substr(i + 1, end - i - 1);
    if (tag.find('<') != std::string::npos) return *why = "< inside a tag", false;
    size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2) return *why = "unbalanced quotes in <" + tag + ">", false;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1))
        return *why = "</" + tag.substr(1) + "> closes nothing open", false;
      open.pop_back();
    } else if (tag.back() != '/') {
      open.push_back(tag.substr(0, tag.find(' ')));
    }
    i = end + 1;
  }
  if (!open.empty()) return *why = "<" + open.back() + "> never closed", false;
  return true;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TimelineSvgTest, OneRowPerOwnerAndOneBarPerWaitAndHold) {
  // Three owners on two locks, far enough apart in time that no bars merge; one
  // abandoned grant and one timeout, and a name that needs escaping.
  std::vector<LockEvent> events = {
      E(0, K::kGrant, 1, 0, "a<&>"),     E(100, K::kWait, 2, 1, "a<&>"),
      E(200, K::kWait, 3, 2, "a<&>"),    E(300, K::kCancel, 3, 1, "a<&>"),
      E(400, K::kAbandon, 1, 1, "a<&>"), E(400, K::kGrantAbandoned, 2, 0, "a<&>"),
      E(600, K::kRelease, 2, 0, "a<&>"), E(700, K::kGrant, 3, 0, "b"),
      E(900, K::kRelease, 3, 0, "b")};
  kvipc::LockTrace t = Trace(events);
  std::string svg = kvipc::TimelineSvg(t, kvipc::MakeLockReport(t));
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_EQ(3u, Count(svg, "text-anchor=\"end\">pid ")) << "one labelled row per owner";
  // Holds: client 1 on a, 2 on a, 3 on b; waits: client 2 and client 3 on a.
  size_t holds = 0, waits = 0;
  for (size_t at = svg.find("<g class=\""); at != std::string::npos;
       at = svg.find("<g class=\"", at + 1)) {
    size_t end = svg.find("</g>", at);
    (svg.compare(at, 14, "<g class=\"hold") == 0 ? holds : waits) +=
        Count(svg.substr(at, end - at), "<rect ");
  }
  EXPECT_EQ(3u, holds);
  EXPECT_EQ(2u, waits);
  EXPECT_EQ(1u, Count(svg, "class=\"abandoned\""));
  EXPECT_EQ(1u, Count(svg, "class=\"timeout\""));
  EXPECT_NE(std::string::npos, svg.find("a&lt;&amp;&gt;"));
  EXPECT_EQ(std::string::npos, svg.find("<script"));
  EXPECT_EQ(std::string::npos, svg.find("href"));
}

TEST(TimelineSvgTest, AHundredThousandEventsStaySmall) {
  // 50 owners on 5 locks, 20,000 waits, grants and releases, over ten seconds.
  std::vector<LockEvent> events;
  uint64_t t = 0;
  for (int round = 0; events.size() < 100000; ++round) {
    for (uint32_t c = 1; c <= 50 && events.size() < 100000; ++c) {
      const char* name = kvipc::LockEventName(K::kGrant);  // any text will do as a name
      std::string lock = std::string(name) + std::to_string(c % 5);
      events.push_back({t, K::kWait, lock, c, 100 + c, 200 + c, 1});
      events.push_back({t + 20000, K::kGrant, lock, c, 100 + c, 200 + c, 0});
      events.push_back({t + 60000, K::kRelease, lock, c, 100 + c, 200 + c, 0});
      t += 2000;
    }
    (void)round;
  }
  kvipc::LockTrace trace = Trace(events);
  std::string svg = kvipc::TimelineSvg(trace, kvipc::MakeLockReport(trace));
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_LT(svg.size(), kvipc::kTimelineSvgBound);
  EXPECT_EQ(50u, Count(svg, "text-anchor=\"end\">pid "));
}

}  // namespace
