// The search for cycles of waits, on small tables written out by hand: each case
// says who holds what, who waits where and who acts for whom, which acquire is
// asked, and the cycle the search must name (or none).

#include "wait_graph.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using namespace kvipc;

// A lock table by letters: clients are 1..n, locks 'A'..'Z'.
struct Table {
  std::map<char, std::vector<int>> holders;
  std::map<char, std::vector<std::pair<int, bool>>> lines;  // client, shared
  std::map<int, std::vector<int>> actors;
};

WaitClient C(int n) {
  return reinterpret_cast<WaitClient>(uintptr_t(n));
}
int N(WaitClient c) {
  return int(reinterpret_cast<uintptr_t>(c));
}

class View : public WaitView {
 public:
  explicit View(const Table& t) : t_(t) {
    // Lock letters as stable addresses.
    for (char c = 'A'; c <= 'Z'; ++c) letters_[c] = c;
  }
  WaitLock L(char c) const { return &letters_.at(c); }
  char Letter(WaitLock l) const { return *static_cast<const char*>(l); }

  void WaitsOf(WaitClient client, std::vector<WaitLock>* out) const override {
    for (const auto& [lock, line] : t_.lines)
      for (const auto& [waiter, shared] : line)
        if (waiter == N(client)) out->push_back(L(lock));
  }
  void ActorsOf(WaitClient client, std::vector<WaitClient>* out) const override {
    auto it = t_.actors.find(N(client));
    if (it != t_.actors.end())
      for (int a : it->second) out->push_back(C(a));
  }
  void HoldersOf(WaitLock lock, std::vector<WaitClient>* out) const override {
    auto it = t_.holders.find(Letter(lock));
    if (it != t_.holders.end())
      for (int h : it->second) out->push_back(C(h));
  }
  size_t LineLength(WaitLock lock) const override {
    auto it = t_.lines.find(Letter(lock));
    return it == t_.lines.end() ? 0 : it->second.size();
  }
  WaitClient InLine(WaitLock lock, size_t place, bool* shared) const override {
    const auto& entry = t_.lines.at(Letter(lock)).at(place);
    *shared = entry.second;
    return C(entry.first);
  }

 private:
  const Table& t_;
  std::map<char, char> letters_;
};

// A cycle as text: "2-A 1-B" is client 2 waiting through A for client 1, which
// waits through B for the first; "1-*" is a wait for a client acting for it.
std::string Text(const View& view, const std::vector<WaitStep>& cycle) {
  std::string out;
  for (const WaitStep& s : cycle) {
    if (!out.empty()) out += ' ';
    out += std::to_string(N(s.client)) + '-' + (s.lock ? view.Letter(s.lock) : '*');
  }
  return out;
}

struct Case {
  const char* what;
  Table table;
  int asker;
  char lock;
  bool shared;
  const char* cycle;  // "" for none
};

TEST(WaitGraph, FindsTheCyclesAndOnlyThose) {
  const Case cases[] = {
      {"two in a cycle",
       {{{'A', {1}}, {'B', {2}}}, {{'B', {{1, false}}}}, {}},
       2,
       'A',
       false,
       "2-A 1-B"},
      {"three in a cycle",
       {{{'A', {1}}, {'B', {2}}, {'C', {3}}}, {{'B', {{1, false}}}, {'C', {{2, false}}}}, {}},
       3,
       'A',
       false,
       "3-A 1-B 2-C"},
      {"a chain that ends: no cycle",
       {{{'A', {1}}, {'B', {2}}, {'C', {4}}}, {{'B', {{1, false}}}, {'C', {{2, false}}}}, {}},
       3,
       'A',
       false,
       ""},
      {"a shared holder in the cycle",
       {{{'A', {4, 1}}, {'B', {2}}}, {{'B', {{1, false}}}}, {}},
       2,
       'A',
       false,
       "2-A 1-B"},
      {"shared holders, none waits for the asker",
       {{{'A', {4, 1}}, {'B', {2}}}, {{'B', {{5, false}}}}, {}},
       2,
       'A',
       false,
       ""},
      {"a waiter ahead in line is waited for",
       {{{'A', {1}}, {'M', {2}}}, {{'A', {{3, false}}}, {'M', {{4, false}}}}, {{3, {4}}}},
       2,
       'A',
       false,
       "2-A 3-* 4-M"},
      {"a shared newcomer is served with the shared run before it",
       {{{'A', {1}}, {'M', {2}}},
        {{'A', {{5, false}, {3, true}}}, {'M', {{4, false}}}},
        {{3, {4}}}},
       2,
       'A',
       true,
       ""},
      {"an exclusive newcomer waits for that run",
       {{{'A', {1}}, {'M', {2}}},
        {{'A', {{5, false}, {3, true}}}, {'M', {{4, false}}}},
        {{3, {4}}}},
       2,
       'A',
       false,
       "2-A 3-* 4-M"},
      {"a holder whose nested command waits for the asker",
       {{{'A', {1}}, {'B', {2}}}, {{'B', {{3, false}}}}, {{1, {3}}}},
       2,
       'A',
       false,
       "2-A 1-* 3-B"},
      {"a nested command asking for its parent's own lock",
       {{{'A', {1}}}, {}, {{1, {3}}}},
       3,
       'A',
       false,
       "3-A 1-*"},
      {"the nested command's lock is free of the parent's waits",
       {{{'A', {1}}, {'B', {3}}}, {{'B', {{1, false}}}}, {{1, {3}}}},
       2,
       'A',
       false,
       ""},
      {"the lock is free of holders", {{}, {{'A', {{1, false}}}}, {}}, 2, 'A', false, ""},
  };
  for (const Case& c : cases) {
    View view(c.table);
    EXPECT_EQ(Text(view, FindWaitCycle(view, C(c.asker), view.L(c.lock), c.shared)), c.cycle)
        << c.what;
  }
}

TEST(WaitGraph, DescribesTheCycleInOneLine) {
  Table t{{{'A', {1}}, {'B', {2}}}, {{'B', {{3, false}}}}, {{1, {3}}}};
  View view(t);
  auto who = [](WaitClient c) { return "pid " + std::to_string(100 + N(c)); };
  auto name = [&](WaitLock l) { return std::string(1, view.Letter(l)); };
  EXPECT_EQ(DescribeWaitCycle(FindWaitCycle(view, C(2), view.L('A'), false), who, name),
            "pid 102 waits for 'A' behind pid 101, which holds on for pid 103 acting for it, "
            "which waits for 'B' behind pid 102");
}

// Every client is looked at once, however many ways lead to it: rows of clients
// where each acts for every client of the row before, and the first row shares
// the lock asked for; the last row waits for a lock held by someone else.
TEST(WaitGraph, LooksAtEachClientOnce) {
  Table t;
  const int rows = 5, width = 8;
  auto id = [&](int r, int k) { return 1 + r * width + k; };
  for (int k = 0; k < width; ++k) {
    t.holders['A'].push_back(id(0, k));
    t.lines['B'].push_back({id(rows - 1, k), false});
    for (int r = 0; r + 1 < rows; ++r)
      for (int j = 0; j < width; ++j) t.actors[id(r, k)].push_back(id(r + 1, j));
  }
  t.holders['B'] = {999};
  View view(t);
  size_t steps = 0;
  EXPECT_EQ(Text(view, FindWaitCycle(view, C(1000), view.L('A'), false, &steps)), "");
  EXPECT_EQ(steps, size_t(rows * width + 1));  // and the holder of B
}

}  // namespace
