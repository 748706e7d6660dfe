// Ready views, the execution gate, priorities, places, tags, run scopes and offers.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {
namespace {

// The acceptance criteria let a submitted task pass the execution gate unless a test takes them
// away. `created` also sets updated_at, so the offer tests can tell a stored task from one that
// was rewritten.
LoopTask task(const std::string& id, const std::string& status, std::int64_t created = 100) {
  LoopTask t;
  t.id = id;
  t.title = id;
  t.status = status;
  t.acceptance_criteria = "it works";
  t.created_at = t.updated_at = created;
  return t;
}

std::vector<std::string> ids(const std::vector<LoopTask>& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t.id);
  return out;
}

// The list has at least one task for each view, and the expected lists together name every task
// once. Tasks whose status fits no other view, here failed and a misspelt one, go to `other`, so
// that none is lost.
TEST(ReadyView, EveryTaskLandsInExactlyOneView) {
  std::vector<LoopTask> tasks{task("t-draft", "draft"),       task("t-planned", "planned"),
                              task("t-paused", "paused"),     task("t-working", "working"),
                              task("t-done", "completed"),    task("t-failed", "failed"),
                              task("t-odd", "Submitted"),     task("t-ready", "submitted"),
                              task("t-blocked", "submitted"), task("t-gated", "submitted")};
  // Only unmet dependencies are reported, in the order the task lists them: t-done is completed
  // and drops out, while an id that is not in the list counts as unmet.
  tasks[8].depends_on = {"t-done", "t-working", "t-absent"};
  // Criteria made of blanks count as missing. The dependency set next is completed, so the gate is
  // all that holds this task back.
  tasks[9].acceptance_criteria = "   ";
  tasks[9].depends_on = {"t-done"};

  ReadyView v = ready_view(tasks);
  EXPECT_EQ(ids(v.ready), (std::vector<std::string>{"t-ready"}));
  ASSERT_EQ(v.blocked.size(), 1u);
  EXPECT_EQ(v.blocked[0].first.id, "t-blocked");
  EXPECT_EQ(v.blocked[0].second, (std::vector<std::string>{"t-working", "t-absent"}));
  EXPECT_EQ(ids(v.working), (std::vector<std::string>{"t-working"}));
  EXPECT_EQ(ids(v.done), (std::vector<std::string>{"t-done"}));
  EXPECT_EQ(ids(v.paused), (std::vector<std::string>{"t-paused"}));
  EXPECT_EQ(ids(v.planned), (std::vector<std::string>{"t-draft", "t-planned"}));
  ASSERT_EQ(v.unrunnable.size(), 1u);
  EXPECT_EQ(v.unrunnable[0].first.id, "t-gated");
  EXPECT_EQ(v.unrunnable[0].second,
            "t-gated (task) has no acceptance_criteria \u2014 an acceptance-less planning node is not executable; "
            "add acceptance first");
  // Statuses are compared exactly, so `Submitted` with a capital letter is not in the queue.
  EXPECT_EQ(ids(v.other), (std::vector<std::string>{"t-failed", "t-odd"}));
  EXPECT_EQ(ids(ready_set(tasks)), ids(v.ready));
  EXPECT_TRUE(ready_view({}).ready.empty());
}

TEST(ReadyView, ReadySortsByPriorityThenAge) {
  std::vector<LoopTask> tasks{task("t-high-100", "submitted", 100), task("t-low", "submitted", 1),
                              task("t-high-50", "submitted", 50), task("t-crit-late", "submitted", 900),
                              task("t-same-a", "submitted", 7), task("t-same-b", "submitted", 7)};
  tasks[0].priority = "high";
  tasks[1].priority = "low";
  tasks[2].priority = "HIGH";
  tasks[3].priority = "Critical";
  tasks[4].priority = "whatever";
  tasks[5].priority = "";
  // Critical weighs 3 and high 2, with the older high task first. The other three all weigh 0, so
  // only age orders them: t-low at 1, then the two at 7, which stay in list order.
  EXPECT_EQ(ids(ready_set(tasks)),
            (std::vector<std::string>{"t-crit-late", "t-high-50", "t-high-100", "t-low", "t-same-a", "t-same-b"}));
}

TEST(ReadyView, ExecutionGateByKind) {
  LoopTask sub = task("t-sub", "submitted");
  sub.task_kind = "subtask";
  // A subtask may run without acceptance criteria; other kinds may not.
  sub.acceptance_criteria.reset();
  sub.depends_on = {"t-dep"};
  EXPECT_EQ(execution_gate(sub), std::nullopt);
  EXPECT_EQ(ids(ready_set({sub, task("t-dep", "completed")})), (std::vector<std::string>{"t-sub"}));

  LoopTask plan = task("t-plan", "submitted");
  // This task still has its acceptance criteria, which shows that a plan is refused for its kind
  // alone.
  plan.task_kind = "plan";
  EXPECT_EQ(execution_gate(plan), "t-plan is a `plan` container \u2014 a planning envelope, never executable");

  LoopTask other_kind = task("t-x", "submitted");
  // The kind is compared exactly, so `Plan` is not treated as a container. It falls under the
  // general rule: it passes with acceptance criteria and is refused without them.
  other_kind.task_kind = "Plan";
  EXPECT_EQ(execution_gate(other_kind), std::nullopt);
  other_kind.acceptance_criteria.reset();
  EXPECT_NE(execution_gate(other_kind)->find("t-x (Plan) has no acceptance_criteria"), std::string::npos);
}

TEST(ReadyRules, PriorityWeights) {
  // Letter case is ignored but spaces are not trimmed, so ` high` weighs 0 like any unknown word.
  // An unknown priority is thus equal to low and never an error.
  const std::pair<const char*, unsigned> cases[] = {{"critical", 3}, {"CRITICAL", 3}, {"Critical", 3},
                                                    {"high", 2},     {"medium", 1},   {"low", 0},
                                                    {" high", 0},    {"", 0},         {"urgent", 0}};
  for (auto [p, w] : cases) EXPECT_EQ(priority_weight(p), w) << p;
}

TEST(ReadyRules, PlaceVocabulary) {
  // Here spaces are trimmed, including the no-break space and the em space, and letter case is
  // ignored. Several words stand for each of the two places; any other word gives no place.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"local", "local"}, {" Laptop ", "local"}, {"HERE", "local"},   {"cloud", "cloud"}, {"box", "cloud"},
      {"Remote", "cloud"}, {"runner\n", "cloud"}, {"\u00a0box\u2003", "cloud"}, {"ssh", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [place, expected] : cases) EXPECT_EQ(normalize_place(place), expected) << place;

  struct RunsHere {
    std::optional<std::string> place;
    bool local, cloud;
  };
  // A task without a place, or with a word outside the vocabulary such as `ssh`, is not tied to
  // either side and runs on both.
  const RunsHere rh[] = {{"laptop", true, false}, {"box", false, true}, {"ssh", true, true}, {std::nullopt, true, true}};
  for (const auto& c : rh) {
    LoopTask t = task("t-p", "submitted");
    t.place = c.place;
    EXPECT_EQ(runs_here(t, "local"), c.local) << c.place.value_or("<none>");
    EXPECT_EQ(runs_here(t, "cloud"), c.cloud) << c.place.value_or("<none>");
  }
}

TEST(ReadyRules, TagValuesAndScopes) {
  // The first tag has an empty value and is skipped, the second is trimmed and lowercased, and the
  // third is no longer looked at.
  EXPECT_EQ(tag_value({"goal:", "Goal: Alpha ", "goal:beta"}, "goal:"), "alpha");
  EXPECT_EQ(tag_value({"sprint:1", "goal:   "}, "goal:"), std::nullopt);
  EXPECT_EQ(tag_value({}, "goal:"), std::nullopt);
  EXPECT_EQ(tag_value({"GOAL:\u00a0\u00c4PFEL\u00a0"}, "goal:"), "\u00e4pfel");

  LoopTask plain = task("t-plain", "submitted");
  LoopTask alpha = task("t-alpha", "submitted");
  alpha.tags = {"GOAL:Alpha"};
  alpha.crew_id = "red";
  EXPECT_EQ(crew_of(plain), "main");
  EXPECT_EQ(goal_of(alpha), "alpha");

  struct Case {
    RunScope scope;
    std::vector<std::string> selected;
  };
  // A scope with both fields needs both to match. The goal of a task is lowercased but the scope's
  // own text is compared as it stands, so `Alpha` selects nothing and callers have to pass
  // `alpha`.
  const Case cases[] = {
      {RunScope{}, {"t-plain", "t-alpha"}},
      {RunScope{std::nullopt, "main"}, {"t-plain"}},
      {RunScope{std::nullopt, "red"}, {"t-alpha"}},
      {RunScope{"alpha", std::nullopt}, {"t-alpha"}},
      {RunScope{"Alpha", std::nullopt}, {}},
      {RunScope{"alpha", "main"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ids(c.scope.filter({plain, alpha})), c.selected);
}

class OfferTest : public ::testing::Test {
 protected:
  testing::TempRepo repo;
  LoopGraph graph = LoopGraph::at(repo.root(), testing::fixed_clock());

  // A failed ASSERT leaves only this helper; the calling test records the failure and goes on.
  void put(LoopTask t) { ASSERT_TRUE(graph.save(t)); }
};

TEST_F(OfferTest, DraftAndPlannedMoveToSubmitted) {
  for (const char* status : {"draft", "planned"}) {
    // Saving under the same id replaces the task the previous round left as submitted, so each
    // round starts from its own status.
    put(task("t-o", status, 5));
    auto offered = graph.offer("o");
    ASSERT_TRUE(offered) << offered.error().message;
    EXPECT_EQ(offered->status, "submitted");
    EXPECT_EQ(offered->updated_at, testing::kNow);
    EXPECT_EQ(graph.get("t-o")->status, "submitted");
  }
}

TEST_F(OfferTest, GateAndStatusRefusals) {
  LoopTask gated = task("t-g", "draft");
  gated.acceptance_criteria.reset();
  put(gated);
  auto r = graph.offer("t-g");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("has no acceptance_criteria"), std::string::npos);
  // A refused offer must leave the stored task as it was, still a draft.
  EXPECT_EQ(graph.get("t-g")->status, "draft");

  struct Case {
    const char* status;
    const char* message;
  };
  // The messages name the id as the caller gave it, `o` and not `t-o`. The `blocked` row stands
  // for a status with no message of its own, which gets the general refusal.
  const Case cases[] = {
      {"working", "o is in flight (working) \u2014 it is already past the queue"},
      {"paused", "o is paused \u2014 use resume, not offer"},
      {"failed", "o is already failed \u2014 nothing to offer"},
      {"canceled", "o is already canceled \u2014 nothing to offer"},
      {"blocked", "o is blocked \u2014 only draft/planned nodes can be offered"},
  };
  for (const Case& c : cases) {
    put(task("t-o", c.status));
    auto refused = graph.offer("o");
    ASSERT_FALSE(refused) << c.status;
    EXPECT_EQ(refused.error().message, c.message);
  }
  EXPECT_EQ(graph.offer("nope").error().message, "task nope not found");
}

TEST_F(OfferTest, SubmittedIsReturnedUnchangedWithoutWriting) {
  put(task("t-s", "submitted", 5));
  auto r = graph.offer("t-s");
  ASSERT_TRUE(r);
  // A write would have set the time of the fixed clock, so the 5, both in the returned task and in
  // the stored one, shows that a repeated offer succeeds without writing.
  EXPECT_EQ(r->updated_at, 5);
  EXPECT_EQ(graph.get("t-s")->updated_at, 5);
}

}  // namespace
}  // namespace zelk_loop
