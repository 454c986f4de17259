// What ipcctl makes of a lock trace: the report's figures and checks from small
// hand-made traces, the trace file read back, and the timeline picture.

#include "lock_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "lock_trace.h"
#include "subprocess.h"
#include "test_support.h"
#include "timeline_svg.h"

namespace {

using kvipc::LockEvent;
using K = kvipc::LockEventKind;

// Event times are counted in nanoseconds, so the tests write milliseconds and multiply by this,
// both when building events and when checking durations.
constexpr uint64_t kMs = 1000000;

// An event of client c (its pid is 100 + c, its thread 200 + c) on lock "L".
LockEvent E(uint64_t ms, K kind, uint32_t c, uint32_t queue = 0, const char* name = "L") {
  // The fields are given by position: time, kind, lock name, client, process, thread, queue. The
  // host is not given here, so a test about machines sets it afterwards.
  return {ms * kMs, kind, name, c, 100 + c, 200 + c, queue};
}

// The events are kept in the order given and are not sorted here, so a caller that builds its
// events out of time order has to sort them first. The fixed daemon pid, 7, is what the read-back
// test looks for.
kvipc::LockTrace Trace(std::vector<LockEvent> events) {
  kvipc::LockTrace t;
  t.daemon_pid = 7;
  t.start = "2026-12-22T00:00:00.000Z";
  t.events = std::move(events);
  return t;
}

// Each row is a whole trace of one lock with the figures it must give. The loop then checks that
// the report's text agrees with the two verdicts, and the first row is worked out in full after
// it.
TEST(LockReportTest, FiguresAndChecksOfSmallTraces) {
  struct Case {
    const char* what;
    std::vector<LockEvent> events;
    // Each row lists its numbers in this order. `waited` counts waits that ended in a grant, not
    // joinings of the line: the timeout row has two kWait events but expects 1, since client 2
    // cancelled. `holds` counts finished holds, while `open_holds` counts those still running when
    // the trace stops.
    size_t grants, waited, abandoned, cancels, busy, open_holds, holds;
    // These two verdicts are independent: a grant out of turn breaks only `fifo`, and a second
    // grant before the first release breaks only `one_owner`.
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
    // This must be an ASSERT, because the next line indexes the list. Every row uses the lock "L"
    // alone, so exactly one entry is due.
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
    // The list of problems must be empty exactly when both verdicts hold, so a broken verdict
    // always comes with an explanation and a kept one never does.
    EXPECT_EQ(c.one_owner && c.fifo, f.problems.empty());
    std::string text = kvipc::LockReportText(r);
    EXPECT_NE(std::string::npos, text.find(c.one_owner ? "one owner at a time" : "TWO OWNERS"))
        << text;
    EXPECT_NE(std::string::npos, text.find(c.fifo ? "FIFO kept" : "FIFO BROKEN")) << text;
  }
  // The figures of the first case, exactly.
  kvipc::LockReport r = kvipc::MakeLockReport(Trace(cases[0].events));
  // This refers into the report just above, which therefore has to outlive the checks below.
  const kvipc::LockFigures& f = r.locks[0];
  // The other wait is client 2's, from 1 to 10 ms, so the two are 9 and 18 ms and the 100th
  // percentile is the larger.
  EXPECT_EQ(18 * kMs, kvipc::Percentile(f.waits_ns, 100));  // client 3: from 2 to 20 ms
  EXPECT_EQ(10 * kMs, kvipc::Percentile(f.holds_ns, 50));
  // A gap runs from a release to the next grant. Three grants leave two gaps, and both are zero
  // because each grant carries the same time as the release before it (10 and 20 ms).
  EXPECT_EQ(2u, f.gaps_ns.size());
  EXPECT_EQ(0u, kvipc::Percentile(f.gaps_ns, 100));
  // Client 3 joins at 2 ms while client 2 is still waiting, which makes two in line, the most this
  // trace reaches.
  EXPECT_EQ(2u, f.longest_queue);
  EXPECT_EQ(30 * kMs, r.wall_ns);
  // The holds cover 0-10, 10-20 and 20-30 ms without a break, so the held time equals the wall
  // time.
  EXPECT_EQ(30 * kMs, f.held_ns);
  // Comparing the position with 0 pins the very start of the JSON, not merely that the text occurs
  // somewhere in it.
  EXPECT_EQ(0u, kvipc::LockReportJson(r).find("{\"locks\": [{\"name\": \"L\", \"grants\": 3"));
}

// A trace is written out with the same functions that make a real file's lines and then parsed.
// The names hold a tab, quotes and a two-byte UTF-8 letter, so the escaping has to work in both
// directions.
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
  // E() gives client 1 the thread 200 + 1, so this shows that the thread was read back and not
  // mixed up with the client or process.
  EXPECT_EQ(201u, back.events[1].thread_id);
  EXPECT_NE(KV_OK, kvipc::ParseLockTrace("{\"format\": \"something else\"}\n", &back, &why));
  EXPECT_NE(std::string::npos, why.find("line 1")) << why;
  // The text already has a header and two events, so the added line is the fourth. The check below
  // asks for that number and leaves the wording of the reason open.
  EXPECT_NE(KV_OK,
            kvipc::ParseLockTrace(text + "{\"t_ns\": 3, \"kind\": \"jump\"}\n", &back, &why));
  EXPECT_NE(std::string::npos, why.find("line 4")) << why;
}

// Whether the text is well-formed XML of the kind the timeline writes: tags nest
// and close, attribute values are quoted, and text holds no bare '<' or '&'.
bool WellFormed(const std::string& xml, std::string* why) {
  // The names of the tags open at this point, innermost last. A closing tag must match the last
  // one.
  std::vector<std::string> open;
  size_t i = xml.find("?>");
  // Calling rfind with position 0 tests for a prefix without searching the rest. The returns below
  // use the comma operator to set the reason and give false in one statement.
  if (xml.rfind("<?xml", 0) != 0 || i == std::string::npos)
    return *why = "no XML declaration", false;
  // The first step goes past the "?>" itself. From there on each branch moves `i` forward, so the
  // loop ends on any input.
  for (i += 2; i < xml.size();) {
    if (xml[i] == '&') {
      size_t semi = xml.find(';', i);
      // The ';' may stand at most six characters after the '&'. That fits "&quot;", where the
      // distance is 5, and refuses a stray '&' whose next ';' is far away in other text.
      if (semi == std::string::npos || semi - i > 6)
        return *why = "bare & at " + std::to_string(i), false;
      i = semi + 1;
      continue;
    }
    if (xml[i] != '<') {
      ++i;
      continue;
    }
    // The tag is taken to end at the first '>'. A raw '>' inside a quoted value would cut the tag
    // there, leaving an odd number of quotes, and the check below refuses it.
    size_t end = xml.find('>', i);
    if (end == std::string::npos) return *why = "unclosed tag", false;
    std::string tag = xml.substr(i + 1, end - i - 1);
    // A '<' before the '>' means that an earlier tag was not finished, or that a value was not
    // escaped.
    if (tag.find('<') != std::string::npos) return *why = "< inside a tag", false;
    size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2) return *why = "unbalanced quotes in <" + tag + ">", false;
    if (tag[0] == '/') {
      if (open.empty() || open.back() != tag.substr(1))
        return *why = "</" + tag.substr(1) + "> closes nothing open", false;
      open.pop_back();
    } else if (tag.back() != '/') {
      // The name is what comes before the first space. With no space, find gives npos and substr
      // takes the whole tag. Tags ending in '/' never reach this line, as nothing will close them.
      open.push_back(tag.substr(0, tag.find(' ')));
    }
    i = end + 1;
  }
  // Text that simply stops early is caught here: its tags were fine one by one, but some are still
  // on the stack.
  if (!open.empty()) return *why = "<" + open.back() + "> never closed", false;
  return true;
}

// The search goes on one character after each match, so overlapping matches would count too. The
// markup fragments looked for in these tests cannot overlap themselves.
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
  // The fragment is the end of a row label's opening tag together with the start of its text, so a
  // "pid" in a tooltip is not counted.
  EXPECT_EQ(3u, Count(svg, "text-anchor=\"end\">pid ")) << "one labelled row per owner";
  // Holds: client 1 on a, 2 on a, 3 on b; waits: client 2 and client 3 on a.
  EXPECT_EQ(3u, Count(svg, "<rect class=\"hold\""));
  // Client 3's wait ended in a timeout, not a grant, and it still has to be drawn as a bar of its
  // own.
  EXPECT_EQ(2u, Count(svg, "<rect class=\"wait\""));
  EXPECT_EQ(1u, Count(svg, "class=\"abandoned\""));
  EXPECT_EQ(1u, Count(svg, "class=\"timeout\""));
  EXPECT_NE(std::string::npos, svg.find("a&lt;&amp;&gt;"));
  // The picture has to stand by itself: no script in it and no link to anything else.
  EXPECT_EQ(std::string::npos, svg.find("<script"));
  EXPECT_EQ(std::string::npos, svg.find("href"));
}

TEST(LockReportTest, ARefusedDeadlockHasItsColumnAndItsMark) {
  // Client 1 holds A and waits for B, which client 2 holds; client 2 asks for A
  // and is refused at once; then both let go.
  kvipc::LockTrace t = Trace({E(0, K::kGrant, 1, 0, "A"), E(10, K::kGrant, 2, 0, "B"),
                              E(20, K::kWait, 1, 1, "B"), E(30, K::kDeadlock, 2, 0, "A"),
                              E(40, K::kRelease, 2, 0, "B"), E(40, K::kGrant, 1, 0, "B"),
                              E(50, K::kRelease, 1, 0, "B"), E(60, K::kRelease, 1, 0, "A")});
  kvipc::LockReport r = kvipc::MakeLockReport(t);
  // The row and figures below are picked by index, so both locks must be there before they are
  // read.
  ASSERT_EQ(2u, r.locks.size());
  EXPECT_EQ(1u, r.locks[0].deadlocks);  // A
  EXPECT_EQ(0u, r.locks[1].deadlocks);
  // A refused request neither owns the lock nor stands in its line, so client 2's refusal must not
  // count against either verdict.
  EXPECT_TRUE(r.locks[0].one_owner && r.locks[0].fifo) << r.locks[0].problems.size();
  const std::string text = kvipc::LockReportText(r);
  // The first line of the text is the heading and the second is the row of the first lock, here A.
  std::istringstream lines(text);
  std::string heading, row_a;
  std::getline(lines, heading);
  std::getline(lines, row_a);
  const size_t column = heading.find("DEADLOCKS");
  ASSERT_NE(std::string::npos, column) << text;
  // The heading word has nine letters, so its last one is at `column` + 8. A one-digit figure
  // aligned to the right must stand exactly under it.
  EXPECT_EQ('1', row_a.at(column + strlen("DEADLOCKS") - 1)) << text;  // right-aligned
  EXPECT_NE(std::string::npos, kvipc::LockReportJson(r).find("\"deadlocks\": 1,"));
  const std::string svg = kvipc::TimelineSvg(t, r);
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_EQ(1u, Count(svg, "class=\"deadlock\""));
}

// The legend's fill for the lock `name` (a row per owner: the lock's colour).
std::string LegendFill(const std::string& svg, const std::string& name) {
  // The legend's text is found first, and the search then goes backwards to the nearest fill
  // before it. This relies on the colour being written ahead of the label.
  size_t label = svg.find(">" + name + "</text>");
  // An empty result means that the lock has no legend entry. Two missing entries would compare
  // equal, so a caller has to check for an empty string before comparing colours.
  if (label == std::string::npos) return "";
  // The 6 is the length of `fill="`, which puts `fill` on the first character of the value.
  size_t fill = svg.rfind("fill=\"", label) + 6;
  return svg.substr(fill, svg.find('"', fill) - fill);
}

// A cluster's trace: one pid and thread on two machines are two owners, each row
// naming its machine.
TEST(TimelineSvgTest, OwnersOnTwoMachinesWithOnePidHaveARowEach) {
  std::vector<LockEvent> events = {E(0, K::kGrant, 1), E(100, K::kWait, 2, 1),
                                   E(200, K::kRelease, 1), E(200, K::kGrant, 2),
                                   E(300, K::kRelease, 2)};
  // The process and thread that E() derived from the client are overwritten with the same numbers
  // for both, which leaves the host as what tells the two owners apart besides the client number.
  for (LockEvent& e : events) {
    e.host = e.client_id == 1 ? "m1" : "m2";
    e.process_id = 100;
    e.thread_id = 200;
  }
  kvipc::LockTrace t = Trace(events);
  // This marks the trace as a cluster's, as the reader does for a file whose header says so.
  t.cluster = true;
  std::string svg = kvipc::TimelineSvg(t, kvipc::MakeLockReport(t));
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_EQ(1u, Count(svg, "text-anchor=\"end\">pid 100 on m1 / ")) << svg;
  EXPECT_EQ(1u, Count(svg, "text-anchor=\"end\">pid 100 on m2 / ")) << svg;
}

TEST(TimelineSvgTest, ALocksColourFollowsItsNameAndTheDecadesReachTheLongestWait) {
  // Two runs that meet the same locks in the opposite order, and waits of 58 s
  // and 175 s: a picture per run.
  auto run = [](std::vector<const char*> names, uint64_t wait_ms) {
    std::vector<LockEvent> events;
    uint64_t t = 0;
    for (const char* name : names) {
      events.push_back(E(t, K::kGrant, 1, 0, name));
      events.push_back(E(t + 1, K::kWait, 2, 1, name));
      events.push_back(E(t + wait_ms, K::kRelease, 1, 0, name));
      events.push_back(E(t + wait_ms, K::kGrant, 2, 0, name));
      events.push_back(E(t + wait_ms + 1, K::kRelease, 2, 0, name));
      // The last release came at `wait_ms` + 1, so the next lock starts 9 ms later and the holds
      // of different locks do not overlap.
      t += wait_ms + 10;
    }
    kvipc::LockTrace trace = Trace(events);
    return kvipc::TimelineSvg(trace, kvipc::MakeLockReport(trace));
  };
  const std::string first = run({"alpha", "beta", "gamma"}, 58000);
  const std::string second = run({"gamma", "beta", "alpha"}, 175000);
  for (const char* name : {"alpha", "beta", "gamma"}) {
    SCOPED_TRACE(name);
    // Checked before the comparison, which would also pass if both pictures lacked the entry.
    EXPECT_NE("", LegendFill(first, name));
    EXPECT_EQ(LegendFill(first, name), LegendFill(second, name));
  }
  // 58 s falls in 10-100 s, 175 s in 100-1000 s, and the panel says how far it
  // reaches.
  EXPECT_NE(std::string::npos, first.find("<title>10-100 s: 1</title>")) << first;
  EXPECT_NE(std::string::npos, first.find("1 us to 100 s, a bar per decade"));
  EXPECT_NE(std::string::npos, second.find("<title>100-1000 s: 1</title>"));
  EXPECT_NE(std::string::npos, second.find("1 us to 1000 s, a bar per decade"));
  // The short ones keep their decades, down to 1 us.
  const std::string short_waits = run({"alpha"}, 2);
  // The wait is exactly 1 ms, so this also shows that a decade includes its lower edge.
  EXPECT_NE(std::string::npos, short_waits.find("<title>1-10 ms: 1</title>"));
  // The panel reaches up to 10 s even when the longest wait is 1 ms. It grows past that only for
  // longer waits, as in the two runs above.
  EXPECT_NE(std::string::npos, short_waits.find("1 us to 10 s, a bar per decade"));
  // The legend's sentence ends as a sentence does.
  EXPECT_NE(std::string::npos, first.find("in the lock's colour.</text>"));
  EXPECT_EQ(std::string::npos, first.find(";</text>"));
}

TEST(TimelineSvgTest, AHundredThousandEventsStaySmall) {
  // 50 owners on 5 locks, 20,000 waits, grants and releases, over ten seconds.
  std::vector<LockEvent> events;
  uint64_t t = 0;
  for (int round = 0; events.size() < 100000; ++round) {
    for (uint32_t c = 1; c <= 50 && events.size() < 100000; ++c) {
      const char* name = kvipc::LockEventName(K::kGrant);  // any text will do as a name
      // The remainder of the client number picks one of five names, so ten of the 50 owners share
      // each lock.
      std::string lock = std::string(name) + std::to_string(c % 5);
      // Each pass adds three events and moves the start on by 2 us. An owner waits 20 us and then
      // holds for 40 us.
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
  // Keeping the picture small must not cost any owner its labelled row.
  EXPECT_EQ(50u, Count(svg, "text-anchor=\"end\">pid "));
}

// What the reader makes of each hostile trace kept in tests/data/hostile_traces.
TEST(LockTraceTest, HostileTracesAreRefusedNamingTheLine) {
  // Rows come in two sorts: a refused trace gives part of the reason and no name, and a trace that
  // is read gives the first event's name and no reason.
  struct Case {
    const char* file;
    kvStatus status;
    const char* why;   // a part of the reason (when refused)
    const char* name;  // the first event's name (when read)
    // Set when the last line of the file was broken off. Such a file still reads with KV_OK, and
    // the flag is what tells it from a whole one.
    bool cut_off;
  } cases[] = {
      {"t_ns_negative", IPC_ERROR_PROTOCOL, "line 2: a value that is neither a string nor a count",
       nullptr, false},
      {"t_ns_max_u64", IPC_ERROR_PROTOCOL,
       "line 2: \"t_ns\" is not a count from 0 to 9223372036854775807", nullptr, false},
      {"t_ns_past_64_bits", IPC_ERROR_PROTOCOL, "line 2: \"t_ns\"", nullptr, false},
      {"t_ns_fraction", IPC_ERROR_PROTOCOL, "line 2: no ',' or '}'", nullptr, false},
      {"client_past_32_bits", IPC_ERROR_PROTOCOL,
       "line 2: \"client\" is not a count from 0 to 4294967295", nullptr, false},
      {"queue_past_32_bits", IPC_ERROR_PROTOCOL, "line 2: \"queue\"", nullptr, false},
      {"name_too_long", IPC_ERROR_PROTOCOL, "line 2: a lock name must be 1 to 255 bytes", nullptr,
       false},
      {"name_empty", IPC_ERROR_PROTOCOL, "line 2: a lock name", nullptr, false},
      {"name_with_nul", IPC_ERROR_PROTOCOL,
       "line 2: a lock name must be 1 to 255 bytes with no zero byte", nullptr, false},
      {"bad_hex_escape", IPC_ERROR_PROTOCOL, "line 2: a \\u escape without four hex digits",
       nullptr, false},
      {"unknown_escape", IPC_ERROR_PROTOCOL, "line 2: an unknown escape", nullptr, false},
      {"lone_surrogate", KV_OK, nullptr,
       "a\xef\xbf\xbd"
       "b",
       false},
      {"surrogate_pair", KV_OK, nullptr,
       "a\xf0\x9f\x98\x80"
       "b",
       false},
      {"time_backwards", IPC_ERROR_PROTOCOL, "line 3: its time is before the line above's", nullptr,
       false},
      {"unknown_kind", IPC_ERROR_PROTOCOL, "line 2: an unknown kind \"jump\"", nullptr, false},
      {"duplicate_key", IPC_ERROR_PROTOCOL, "line 2: \"client\" given twice", nullptr, false},
      {"missing_field", IPC_ERROR_PROTOCOL, "line 2: no \"client\"", nullptr, false},
      {"not_a_trace", IPC_ERROR_PROTOCOL, "line 1: not a lock trace of version 1", nullptr, false},
      {"wrong_version", IPC_ERROR_PROTOCOL, "line 1: not a lock trace of version 1", nullptr,
       false},
      {"empty", IPC_ERROR_PROTOCOL, "the trace is empty", nullptr, false},
      {"cut_last_line", KV_OK, nullptr, "L", true},
      {"text_after_object", IPC_ERROR_PROTOCOL, "line 2: text after the object", nullptr, false},
      {"host_empty", IPC_ERROR_PROTOCOL, "line 2: \"host\" is not a host name of 1 to 255 bytes",
       nullptr, false},
      {"host_number", IPC_ERROR_PROTOCOL, "line 2: \"host\" is not a host name", nullptr, false},
      {"host_too_long", IPC_ERROR_PROTOCOL, "line 2: \"host\" is not a host name", nullptr, false},
      {"host_of_a_cluster", KV_OK, nullptr, "L", false},
      {"source_unknown", IPC_ERROR_PROTOCOL, "line 1: \"source\" is not \"cluster\"", nullptr,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = std::string(KV_TEST_DATA_DIR) + "/hostile_traces/" + c.file + ".jsonl";
    kvipc::LockTrace trace;
    std::string why;
    EXPECT_EQ(c.status, kvipc::ReadLockTrace(path, &trace, &why)) << why;
    if (c.why != nullptr) {
      EXPECT_NE(std::string::npos, why.find(c.why)) << why;
      // Position 0 means that the reason starts with the path, so a message about one file among
      // several can be traced to it.
      EXPECT_EQ(0u, why.find(path + ": ")) << "the reason names the file: " << why;
    }
    if (c.name != nullptr) {
      ASSERT_FALSE(trace.events.empty());
      EXPECT_EQ(c.name, trace.events[0].name);
      // A cluster's trace says so, and each event where its process runs.
      EXPECT_EQ(trace.cluster, std::string(c.file) == "host_of_a_cluster");
      // Where the trace is not a cluster's, the host must stay empty.
      EXPECT_EQ(trace.events[0].host, trace.cluster ? "m1" : "");
    }
    // The same file is read again, event by event, since the flag for a broken last line is asked
    // of the reader. No reason is requested this time, so the null pointers must be accepted on
    // failures too.
    std::ifstream in(path, std::ios::binary);
    kvipc::LockTraceReader reader(in);
    kvipc::LockTraceHeader header;
    kvipc::LockEvent e;
    // It starts true so that the loop makes its first call. If the header is refused, the loop
    // does not run at all.
    bool got = true;
    kvStatus s = reader.ReadHeader(&header, nullptr);
    while (KV_SUCCEEDED(s) && got) s = reader.Next(&e, &got, nullptr);
    // Asked only after the loop has read to the end or to a failure, because a broken last line is
    // not met before then.
    EXPECT_EQ(c.cut_off, reader.cut_off());
  }
}

// A stream of a header, then one line of `size` bytes, never held whole.
class LongLine : public std::streambuf {
 public:
  // `size` counts the filler inside the lock name. The header line, the start of the event and its
  // closing characters come on top of it.
  explicit LongLine(size_t size) : left_(size) {
    head_ = kvipc::LockTraceHeaderJson({}) + "\n{\"t_ns\": 1, \"kind\": \"grant\", \"name\": \"";
  }

 private:
  // The stream calls this when it has used up the current chunk. It hands out the head first, then
  // the filler piece by piece, then the end of the stream.
  int_type underflow() override {
    if (!head_.empty()) {
      chunk_.swap(head_);
      // The head must be empty from here on, or the next call would serve it again instead of
      // moving on to the filler.
      head_.clear();
    } else if (left_ > 0) {
      // At most 64 KiB exist at a time: 100 MiB of filler go out as 1600 chunks that reuse one
      // string.
      chunk_.assign(std::min<size_t>(left_, 65536), 'n');
      left_ -= chunk_.size();
      // The last piece also closes the name, the object and the line, so the length is the one
      // thing wrong with the event.
      if (left_ == 0) chunk_ += "\"}\n";
    } else {
      return traits_type::eof();
    }
    // The stream reads straight out of `chunk_`, which therefore must not change until the next
    // call to this function.
    setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
    // The first character is returned but not consumed, as underflow requires. The conversion
    // keeps a character from being mistaken for the end mark.
    return traits_type::to_int_type(chunk_[0]);
  }
  std::string head_, chunk_;
  size_t left_;
};

// The reader has to give up at its line limit instead of gathering the line first. The source
// makes its bytes as they are asked for, so the test itself needs little memory.
TEST(LockTraceTest, AHundredMegabyteLineIsRefusedWithoutBeingKept) {
  LongLine source(100u << 20);
  std::istream in(&source);
  kvipc::LockTraceReader reader(in);
  kvipc::LockTraceHeader header;
  ASSERT_EQ(KV_OK, reader.ReadHeader(&header, nullptr));
  kvipc::LockEvent e;
  bool got = false;
  std::string why;
  EXPECT_EQ(IPC_ERROR_PROTOCOL, reader.Next(&e, &got, &why));
  // The whole message is compared. It names a line but no path, since the reader was given a
  // stream.
  EXPECT_EQ("line 2: longer than 4096 bytes", why);
}

// The events of one lock held by client 1 while `waiters` others line up, then
// handed down the line one by one.
template <typename Sink>
void HandDownALine(uint32_t waiters, Sink&& sink) {
  // Each event takes the next nanosecond, so the trace is in strict time order without sorting.
  uint64_t t = 0;
  sink({t++, K::kGrant, "L", 1, 1, 1, 0});
  // The queue number includes the waiter itself: client 2 joins as 1, client 3 as 2.
  for (uint32_t c = 2; c < waiters + 2; ++c) sink({t++, K::kWait, "L", c, 1, c, c - 1});
  for (uint32_t c = 1; c < waiters + 2; ++c) {
    // Those still in line when client c lets go. With 3 waiters, client 1 releases with 3 left and
    // client 2 is granted with 2 left; client 4 releases with 0 and nobody follows. That makes
    // `waiters` + 1 grants in all.
    uint32_t left = waiters + 1 - c;
    sink({t++, K::kRelease, "L", c, 1, c, left});
    if (c < waiters + 1) sink({t++, K::kGrant, "L", c + 1, 1, c + 1, left - 1});
  }
}

// Run as helpers in processes of their own, so that a step gone quadratic fails
// at the wait's bound rather than holding the suite.
KV_TEST_HELPER(report_long_line) {
  // Both builders take the events one at a time, so the trace is never held as a list. The report
  // has to be finished before the picture, which is drawn from it.
  kvipc::LockReportBuilder report;
  kvipc::TimelineBuilder timeline;
  HandDownALine(uint32_t(std::stoul(args.at(0))), [&](const LockEvent& e) {
    report.Add(e);
    timeline.Add(e);
  });
  kvipc::LockReport r = report.Finish();
  std::string svg = timeline.Svg(r);
  // The parent test compares the start of this line and reads the number after "svg ", so the
  // wording and order here belong with its table.
  printf("%zu grants, %zu waited, queue %zu, fifo %d, svg %zu\n", r.grants, r.locks[0].waited,
         r.locks[0].longest_queue, int(r.fifo), svg.size());
  return 0;
}

KV_TEST_HELPER(timeline_many_names) {
  // One thread of one process using `n` names, each once.
  kvipc::LockReportBuilder report;
  kvipc::TimelineBuilder timeline;
  const uint32_t n = uint32_t(std::stoul(args.at(0)));
  for (uint32_t i = 0; i < n; ++i) {
    std::string name = "name" + std::to_string(i);
    // Name i is granted at 2i and released at 2i + 1, so times keep rising and no two holds
    // overlap, whatever the number of names.
    for (LockEvent e : {LockEvent{2ull * i, K::kGrant, name, 1, 1, 1, 0},
                        LockEvent{2ull * i + 1, K::kRelease, name, 1, 1, 1, 0}}) {
      report.Add(e);
      timeline.Add(e);
    }
  }
  kvipc::LockReport r = report.Finish();
  std::string svg = timeline.Svg(r);
  // The comma after the size is where the parent's number parsing stops.
  printf("%zu locks, svg %zu, %s\n", r.locks.size(), svg.size(),
         svg.find("more locks not drawn") != std::string::npos ? "cut" : "whole");
  return 0;
}

// Each helper gets an input large enough that work growing with its square would not finish in the
// minute allowed. The size of its picture is checked against the same bound as elsewhere.
TEST(LockReportTest, LongLinesAndManyNamesTakeLinearTime) {
  struct Case {
    const char* helper;
    const char* arg;
    // The start of the expected output. It stops before the size of the picture, which is checked
    // against a bound and not an exact number.
    std::string out;
  } cases[] = {
      {"report_long_line", "900000", "900001 grants, 900000 waited, queue 900000, fifo 1, svg "},
      {"timeline_many_names", "200000", "200000 locks, svg "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.helper);
    kvtest::Subprocess run(kvtest::HelperArgv(c.helper, {c.arg}));
    EXPECT_EQ(0, run.Wait(std::chrono::seconds(60))) << "not done within a minute" << run.Stderr();
    std::string out = kvtest::PlainLineEnds(run.Stdout());
    EXPECT_EQ(0u, out.find(c.out)) << out;
    size_t at = out.find("svg ");
    ASSERT_NE(std::string::npos, at);
    EXPECT_LT(std::stoul(out.substr(at + 4)), kvipc::kTimelineSvgBound);
  }
}

// A trace may start in the middle of things, so an event that refers to something earlier must be
// counted apart and not reported as a broken rule. Client 2 joins with a queue of 2, which reveals
// one unseen waiter ahead, so granting client 4 first is in order.
TEST(LockReportTest, WhatCameBeforeTheTraceIsNotBlamedOnIt) {
  // Client 9 held L before the trace began and dies in it; client 4 was already in
  // line. M was left abandoned before the trace: its first grant says so.
  kvipc::LockReport r = kvipc::MakeLockReport(
      Trace({E(1, K::kWait, 2, 2), E(2, K::kAbandon, 9, 2), E(2, K::kGrantAbandoned, 4, 1),
             E(3, K::kGrantAbandoned, 5, 0, "M"), E(5, K::kRelease, 4, 1), E(5, K::kGrant, 2, 0),
             E(6, K::kRelease, 2), E(7, K::kRelease, 5, 0, "M")}));
  ASSERT_EQ(2u, r.locks.size());
  const kvipc::LockFigures& l = r.locks[0];
  const kvipc::LockFigures& m = r.locks[1];
  EXPECT_TRUE(r.one_owner);
  EXPECT_TRUE(r.fifo) << (l.problems.empty() ? "" : l.problems[0]);
  // Client 9 abandons L without a grant in the trace, so its hold must have begun before.
  EXPECT_EQ(1u, l.held_before);
  EXPECT_EQ(1u, l.abandoned) << "its owner's death is in the trace";
  EXPECT_EQ(0u, l.abandoned_before);
  EXPECT_EQ(0u, m.abandoned);
  // M is granted as abandoned with no kAbandon event for it, so the owner's end is counted as
  // earlier than the trace.
  EXPECT_EQ(1u, m.abandoned_before);
  std::string text = kvipc::LockReportText(r);
  EXPECT_NE(std::string::npos,
            text.find("M: 1 grant(s) as abandoned by an owner gone before the trace began"))
      << text;
  EXPECT_NE(std::string::npos, text.find("L: 1 hold(s) began before the trace did")) << text;
}

// With nothing granted, the report must not claim that a rule was kept. The second half checks
// that durations far apart in size both survive the JSON to the nanosecond.
TEST(LockReportTest, EmptyTraceHasNoGrantsAndJsonKeepsNanoseconds) {
  kvipc::LockReport empty = kvipc::MakeLockReport(Trace({}));
  EXPECT_EQ("0.00 s, no grants on 0 locks", kvipc::LockReportSummary(empty));
  EXPECT_EQ(std::string::npos, kvipc::LockReportText(empty).find("FIFO kept"))
      << "nothing was checked";
  kvipc::LockReport busy_only = kvipc::MakeLockReport(Trace({E(1, K::kBusy, 1)}));
  EXPECT_NE(std::string::npos, kvipc::LockReportSummary(busy_only).find("no grants"));
  // 3.6 us of waiting, 1.234567891 s of holding.
  kvipc::LockReport r =
      kvipc::MakeLockReport(Trace({{0, K::kGrant, "L", 1, 1, 1, 0},
                                   {100, K::kWait, "L", 2, 2, 2, 1},
                                   {1000, K::kRelease, "L", 1, 1, 1, 1},
                                   {3700, K::kGrant, "L", 2, 2, 2, 0},
                                   {3700 + 1234567891, K::kRelease, "L", 2, 2, 2, 0}}));
  // The one wait runs from 100 to 3700 ns, hence 3600. The holds are 1000 and 1234567891 ns: the
  // 50th percentile falls on the shorter, the 99th and the maximum on the longer. The wall time is
  // 3700 + 1234567891 = 1234571591 ns.
  std::string json = kvipc::LockReportJson(r);
  for (const char* part :
       {"\"wait_p50_s\": 0.000003600", "\"wait_p99_s\": 0.000003600", "\"hold_p50_s\": 0.000001000",
        "\"hold_p99_s\": 1.234567891", "\"hold_max_s\": 1.234567891", "\"wall_s\": 1.234571591"})
    EXPECT_NE(std::string::npos, json.find(part)) << part << " in " << json;
  std::string text = kvipc::LockReportText(r);
  EXPECT_NE(std::string::npos, text.find("3.6 us")) << text;
}

// `workers` processes of five threads, thread k on lock k, as Tarnwick runs:
// three rounds in which every worker lines up and is handed the lock in turn; the
// first of each round's line gives up (a timeout), one worker is refused (busy),
// and in the last round the holder of lock 0 dies holding it.
std::vector<LockEvent> Workers(uint32_t workers) {
  const char* const names[] = {"foopy", "test", "1", "xyz", "quov4ever"};
  std::vector<LockEvent> all;
  for (uint32_t k = 0; k < 5; ++k) {
    // Each lock's story is made separately and starts 1 us after the one before, so the five run
    // side by side.
    uint64_t t = k * 1000;
    // `t` is captured by reference, so each call stamps the time the loops have reached.
    auto ev = [&](K kind, uint32_t w, uint32_t queue) {
      // Clients are numbered without clashes, five to a worker: worker 2 on lock 3 is client 14.
      // The five share the worker's process number but have a thread each.
      uint32_t client = w * 5 + k + 1;
      all.push_back({t, kind, names[k], client, 1000 + w, 5000 + client, queue});
    };
    for (int round = 0; round < 3; ++round) {
      ev(K::kGrant, 0, 0);
      for (uint32_t w = 1; w < workers; ++w, t += 10000) ev(K::kWait, w, w);
      ev(K::kCancel, 1, workers - 2);
      ev(K::kBusy, workers - 1, workers - 2);
      // Worker 0 holds the lock and worker 1 has given up, so two of the workers are not in line.
      uint32_t left = workers - 2;
      for (uint32_t w = 0; w < workers; ++w) {
        if (w == 1) continue;
        // The hold lasts 2.0 to 3.2 ms depending on worker and lock. Worker 2 on lock 1 gives (14
        // + 1) % 13 = 2, so 2.2 ms.
        t += 2000000 + 100000 * ((w * 7 + k) % 13);
        bool dies = round == 2 && k == 0 && w == 0;
        ev(dies ? K::kAbandon : K::kRelease, w, left);
        if (w + 1 < workers) {
          // Worker 1 left the line, so worker 0 hands over to worker 2. Each later worker hands
          // over to the next number.
          uint32_t next = w + 1 == 1 ? 2 : w + 1;
          if (next < workers) ev(dies ? K::kGrantAbandoned : K::kGrant, next, --left);
          // Moves the loop past worker 1 as well, so that the next release comes from worker 2,
          // who was just granted the lock.
          if (next == 2 && w + 1 == 1) ++w;
        }
      }
      t += 5000000;
    }
  }
  // Merges the five locks into one time order. The sort must be stable: a release and the grant
  // that follows it carry the same time, and swapping them would look like two owners at once.
  std::stable_sort(all.begin(), all.end(),
                   [](const LockEvent& a, const LockEvent& b) { return a.t_ns < b.t_ns; });
  return all;
}

// Each bar is a <rect> whose only child is its tooltip.
void ExpectOneTooltipPerBar(const std::string& svg, size_t* bars) {
  *bars = 0;
  // The count goes out through a pointer because ASSERT macros need a function that returns void.
  // A failed ASSERT ends this helper but not the test that called it.
  for (const char* cls : {"<rect class=\"hold\"", "<rect class=\"wait\""}) {
    for (size_t at = svg.find(cls); at != std::string::npos; at = svg.find(cls, at + 1)) {
      ++*bars;
      size_t end = svg.find('>', at);
      // The 7 is the length of "<title>", so the tooltip must follow the opening tag with nothing
      // between.
      ASSERT_EQ(0, svg.compare(end + 1, 7, "<title>")) << svg.substr(at, 200);
      size_t close = svg.find("</title>", end);
      ASSERT_NE(std::string::npos, close);
      // The tooltip's text starts 8 characters after `end`: the '>' and the seven of "<title>". A
      // '<' in it would be another element or an unescaped name.
      EXPECT_EQ(std::string::npos, svg.substr(end + 8, close - end - 8).find('<'));
      EXPECT_EQ(0, svg.compare(close + 8, 7, "</rect>")) << svg.substr(at, 300);
    }
  }
}

TEST(TimelineSvgTest, ReadsAtTenFiftyAndTwoHundredWorkersPerLock) {
  struct Case {
    uint32_t workers;
    bool lanes;     // one lane per lock, not a row per owner
    // With 10 workers on 5 locks there are 50 owners and a row for each. At 50 and 200 workers the
    // picture turns to lanes, which leaves one label per lock.
    size_t labels;  // row or lane labels
  } cases[] = {{10, false, 50}, {50, true, 5}, {200, true, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers per lock");
    kvipc::LockTrace trace = Trace(Workers(c.workers));
    kvipc::LockReport report = kvipc::MakeLockReport(trace);
    // The made-up trace itself must keep both rules, or the checks of its picture would mean
    // little.
    ASSERT_TRUE(report.one_owner && report.fifo) << kvipc::LockReportText(report);
    std::string svg = kvipc::TimelineSvg(trace, report);
    std::string why;
    EXPECT_TRUE(WellFormed(svg, &why)) << why;
    EXPECT_LT(svg.size(), kvipc::kTimelineSvgBound);
    EXPECT_EQ(c.labels, Count(svg, "<text class=\"label\""));
    for (const char* name : {"foopy", "test", "1", "xyz", "quov4ever"})
      EXPECT_NE(std::string::npos, svg.find(c.lanes ? std::string(">") + name + "</text>"
                                                    : std::string(" / ") + name + "</text>"))
          << name;
    EXPECT_EQ(c.lanes, svg.find("one lane per lock") != std::string::npos);
    size_t bars = 0;
    ExpectOneTooltipPerBar(svg, &bars);
    EXPECT_EQ(bars, Count(svg, "<rect class=\"hold\"") + Count(svg, "<rect class=\"wait\""));
    // For 10 workers this asks for more than 150 bars. The trace has 9 holds and 9 waits per lock
    // and round, 270 in all, so some may merge but not nearly half.
    EXPECT_GT(bars, 5u * 3 * (c.lanes ? c.workers / 2 : c.workers)) << "holds stay apart";
    // Gridlines, and an axis at the top and the bottom.
    EXPECT_GE(Count(svg, "class=\"grid\""), 4u);
    EXPECT_EQ(2u, Count(svg, "text-anchor=\"middle\">0</text>"));
    // The marks of each kind: one timeout and one busy per round and lock, one death.
    EXPECT_GE(Count(svg, "class=\"timeout\""), 1u);
    EXPECT_GE(Count(svg, "class=\"busy\""), 1u);
    // Exactly one owner dies, worker 0 on the first lock in the last round, and the grant after it
    // is the one abandoned grant.
    EXPECT_EQ(1u, Count(svg, "class=\"death\""));
    EXPECT_EQ(1u, Count(svg, "class=\"abandoned\""));
    // A distribution of wait times per lock.
    EXPECT_NE(std::string::npos, svg.find("wait times, per lock"));
    EXPECT_EQ(5u, Count(svg, "<text class=\"panel\""));
    // Owners (lanes) or locks (rows) in more than ten colours.
    std::set<std::string> fills;
    for (size_t at = svg.find("<rect class=\"hold\""); at != std::string::npos;
         at = svg.find("<rect class=\"hold\"", at + 1)) {
      size_t f = svg.find("fill=\"", at) + 6;
      fills.insert(svg.substr(f, svg.find('"', f) - f));
    }
    // Lanes are coloured by owner and rows by lock. With five locks, more than 4 means that each
    // has a colour of its own.
    EXPECT_GT(fills.size(), c.lanes ? 10u : 4u);
  }
}

// 500 slots on 60 locks make 30,000 holds and as many marks, more than the picture may show. It
// has to stay within its limits by leaving things out and saying so, and still be well formed.
TEST(TimelineSvgTest, NoTraceMakesItLargerThanItsBound) {
  // 60 locks with long names, each handed between 300 owners every two pixels'
  // worth of time, holds a pixel wide, and a mark between each.
  std::vector<LockEvent> events;
  const K marks[] = {K::kBusy, K::kCancel};
  for (uint64_t slot = 0; slot < 500; ++slot) {
    for (uint32_t lock = 0; lock < 60; ++lock) {
      // Slots are 6 ms apart and locks 1 us apart. The hold takes 3.2 ms and the mark comes at 4.6
      // ms, in the free time before the next slot.
      uint64_t t = slot * 6000000 + lock * 1000;
      // The owner moves on by one with each slot, so neighbouring holds on a lock belong to
      // different owners.
      uint32_t owner = uint32_t((slot + lock) % 300);
      // The byte 0xff never occurs in valid UTF-8, so the long names also try how the picture
      // writes a name that is not proper text.
      std::string name = std::string(200, 'x') + "\xff" + std::to_string(lock);
      events.push_back({t, K::kGrant, name, owner, owner, owner, 0});
      events.push_back({t + 3200000, K::kRelease, name, owner, owner, owner, 0});
      events.push_back({t + 4600000, marks[owner % 2], name, owner + 1, owner, owner, 7});
    }
  }
  // The loops put a lock's release before the next lock's earlier grant, so the events need
  // sorting by time.
  std::stable_sort(events.begin(), events.end(),
                   [](const LockEvent& a, const LockEvent& b) { return a.t_ns < b.t_ns; });
  kvipc::LockTrace trace = Trace(events);
  std::string svg = kvipc::TimelineSvg(trace, kvipc::MakeLockReport(trace));
  std::string why;
  EXPECT_TRUE(WellFormed(svg, &why)) << why;
  EXPECT_LT(svg.size(), kvipc::kTimelineSvgBound);
  EXPECT_NE(std::string::npos, svg.find("more locks not drawn"));
  size_t bars = 0;
  ExpectOneTooltipPerBar(svg, &bars);
  // Besides the size in bytes, the number of bars has a limit of its own, and both must hold.
  EXPECT_LE(bars, kvipc::kTimelineMaxBars);
}

}  // namespace
