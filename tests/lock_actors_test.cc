// Who acts for whom, from vouches and claims in every order: the answers a claim
// gets, and the links that follow, on a table of cases.

#include "lock_actors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvipc::LockActors;

ClientHandle H(uintptr_t c) {
  return reinterpret_cast<ClientHandle>(c);
}

// A step: "v 1 k" client 1 vouches with bytes k, "c 2 k" client 2 claims with k,
// "x 1" client 1 goes; `answer` is what the step must answer: "" nothing, "2 ok"
// client 2 now acts for the voucher, "2 no" client 2 refused.
struct Step {
  const char* what;
  const char* answer;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  const char* actors_of_1;  // who acts for client 1 at the end, as "2 3"
};

TEST(LockActors, VouchesAndClaimsInEveryOrder) {
  const Case cases[] = {
      {"vouch then claim", {{"v 1 k", ""}, {"c 2 k", "2 ok"}}, "2"},
      {"claim then vouch", {{"c 2 k", ""}, {"v 1 k", "2 ok"}}, "2"},
      {"other bytes link nothing", {{"v 1 k", ""}, {"c 2 j", ""}}, ""},
      {"a vouch of one's own connection", {{"v 1 k", ""}, {"c 1 k", "1 no"}}, ""},
      {"a second parent is refused",
       {{"v 1 k", ""}, {"c 2 k", "2 ok"}, {"v 3 j", ""}, {"c 2 j", "2 no"}},
       "2"},
      {"the same vouch twice", {{"v 1 k", ""}, {"v 1 k", ""}, {"c 2 k", "2 ok"}}, "2"},
      {"a newer vouch replaces the older", {{"v 1 k", ""}, {"v 1 j", ""}, {"c 2 k", ""}}, ""},
      {"two act for one",
       {{"v 1 k", ""}, {"c 2 k", "2 ok"}, {"v 1 j", ""}, {"c 3 j", "3 ok"}},
       "2 3"},
      {"the actor goes", {{"v 1 k", ""}, {"c 2 k", "2 ok"}, {"x 2", ""}}, ""},
      {"the voucher goes before the claim", {{"v 1 k", ""}, {"x 1", ""}, {"c 2 k", ""}}, ""},
      {"a vouch used once", {{"v 1 k", ""}, {"c 2 k", "2 ok"}, {"c 3 k", ""}}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LockActors actors;
    for (const Step& s : c.steps) {
      SCOPED_TRACE(s.what);
      char op = s.what[0];
      uintptr_t who = uintptr_t(s.what[2] - '0');
      std::string bytes(16, op == 'x' ? '-' : s.what[4]);
      LockActors::Answer a;
      if (op == 'v')
        a = actors.Vouch(H(who), bytes);
      else if (op == 'c')
        a = actors.Claim(H(who), bytes);
      else
        actors.Forget(H(who));
      std::string said = a.claimant == nullptr
                             ? ""
                             : std::to_string(reinterpret_cast<uintptr_t>(a.claimant)) +
                                   (a.linked ? " ok" : " no");
      EXPECT_EQ(s.answer, said);
    }
    std::string acting;
    if (const auto* list = actors.ActorsOf(H(1)))
      for (ClientHandle h : *list)
        acting += (acting.empty() ? "" : " ") + std::to_string(reinterpret_cast<uintptr_t>(h));
    EXPECT_EQ(c.actors_of_1, acting);
  }
}

}  // namespace
