// Plan documents: reading them, and applying them to a real loop graph
// directory.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;

// One faulty record in any of the three lists fails the whole read. A missing or null list reads
// as empty, and unknown keys are ignored both at the top level and inside a record, like `other`
// and `why` here.
TEST(PlanDocument, ReadsTheDocumentFormsAndRefusesFaultyRecords) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
    // Compared only in rows that read; the zeros in the error rows are not checked.
    std::size_t edges, goals, objectives;
  };
  const Case cases[] = {
      {R"({})", "", 0, 0, 0},
      {R"({"edges":null,"other":[1]})", "", 0, 0, 0},
      {R"({"edges":[{"task":"a","depends_on":"b","why":{"x":1}}],"goals":[["G",["a"]]],
           "objectives":[{"objective":"O","goals":["G"]}]})",
       "", 1, 1, 1},
      {R"({"edges":[["b","a"]]})", "", 1, 0, 0},
      {R"({"edges":[["b"]]})", "invalid length 1, expected struct PlanEdge with 2 elements", 0, 0, 0},
      {R"({"edges":[["a","b","c"]]})", "invalid length 3", 0, 0, 0},
      {R"({"edges":[{"task":"a","depends_on":"b"},{"task":"c"}]})", "missing field `depends_on`", 0, 0, 0},
      {R"({"edges":[{"task":1,"depends_on":"b"}]})", "invalid type: integer `1`", 0, 0, 0},
      {R"({"edges":["a"]})", "expected struct PlanEdge", 0, 0, 0},
      {R"({"goals":[{"goal":"G","tasks":"a"}]})", "invalid type", 0, 0, 0},
      {R"({"goals":[{"goal":"G","tasks":[1]}]})", "invalid type", 0, 0, 0},
      {R"({"objectives":[7]})", "expected struct PlanObjective", 0, 0, 0},
      {R"({"goals":[{"goal":"G"}]})", "missing field `tasks`", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = read_plan_document(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(doc) << doc.error().message;
      EXPECT_EQ(doc->edges.size(), c.edges);
      EXPECT_EQ(doc->goals.size(), c.goals);
      EXPECT_EQ(doc->objectives.size(), c.objectives);
    } else {
      ASSERT_FALSE(doc);
      // The row's text only has to occur somewhere in the message, so `invalid type` matches
      // whatever details follow it.
      EXPECT_NE(doc.error().message.find(c.error), std::string::npos) << doc.error().message;
    }
  }
}

TEST(PlanDocument, ArrayFormAndRepeatedKeys) {
  auto doc = read_plan_document(R"({"edges":[["b","a"]],"goals":[{"goal":"x","goal":"y","tasks":["t"]}]})");
  ASSERT_TRUE(doc) << doc.error().message;
  // In the array form the task comes first and its dependency second: `["b","a"]` makes b depend
  // on a, like `task` and `depends_on` in the object form.
  EXPECT_EQ(doc->edges[0], (PlanEdge{"b", "a"}));
  EXPECT_EQ(doc->goals[0].goal, "y");
  // The earlier value of a repeated key is not read, so its type does not matter.
  auto later = read_plan_document(R"({"edges":[{"task":5,"depends_on":"b","task":"a"}]})");
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_EQ(later->edges[0], (PlanEdge{"a", "b"}));
}

// Tests save tasks with add(), run a document through reading and applying with apply(), and look
// at the stored result with task(). The repository is declared before the graph because members
// are initialized in that order and the graph needs its root.
class PlanApplyTest : public ::testing::Test {
 protected:
  TempRepo repo;
  LoopGraph graph = LoopGraph::at(repo.root(), testing::fixed_clock());

  // EXPECT is used here and in apply() because the fatal ASSERT macros work only in functions that
  // return void.
  std::string add(const std::string& id, std::vector<std::string> tags = {}) {
    LoopTask t;
    t.id = id;
    t.title = "task " + id;
    t.created_at = t.updated_at = 100;
    t.tags = std::move(tags);
    EXPECT_TRUE(graph.save(t));
    return id;
  }
  // The lookup is dereferenced without a check, so pass only ids that were saved before.
  LoopTask task(const std::string& id) { return *graph.get(id); }
  // A document that does not read is reported, but the function still goes on to use it; pass only
  // texts that read.
  ApplyReport apply(std::string_view text) {
    auto doc = read_plan_document(text);
    EXPECT_TRUE(doc) << doc.error().message;
    return apply_plan(graph, doc->edges, doc->goals, doc->objectives);
  }
};

TEST_F(PlanApplyTest, AppliesADocumentToTheGraphAndReports) {
  add("t-aaaa1111");
  add("t-bbbb2222");
  // Two of these tags have a goal or objective prefix in another letter case, and the plan
  // replaces them. `goals:x` only resembles one and has to survive, as does `ui`.
  add("t-cccc3333", {"ui", "Goal:Old", "goals:x", "OBJECTIVE:before"});
  add("t-dddd4444");
  // Edges are taken in document order: c->a closes a cycle only because a->b and b->c are already
  // wired. The goal count takes entries that reach at least one task: New and both Pairs make 3,
  // while Ghost finds none. Of the objectives only Ship reaches a task, since Nothing names just
  // Ghost.
  const auto report = apply(R"({
    "edges": [
      {"task": "t-aaaa1111", "depends_on": "t-bbbb2222"},
      ["bbbb2222", "t-cccc3333"],
      {"task": "t-cccc3333", "depends_on": "t-aaaa1111"},
      {"task": "t-dddd4444", "depends_on": "t-dddd4444"},
      {"task": "t-aaaa1111", "depends_on": "t-missing"},
      {"task": "t-aaaa1111", "depends_on": "t-bbbb2222"}
    ],
    "goals": [
      {"goal": "New", "tasks": ["t-cccc3333", "nope"]},
      {"goal": "Ghost", "tasks": ["t-none"]},
      {"goal": "Pair", "tasks": ["aaaa1111"]},
      {"goal": "Pair", "tasks": ["t-bbbb2222"]}
    ],
    "objectives": [
      {"objective": "Ship", "goals": ["New", "Pair", "Undefined"]},
      {"objective": "Nothing", "goals": ["Ghost"]}
    ]
  })");
  // Wired: a->b, b->c (short id), the repeat of a->b; skipped: the cycle c->a,
  // the self edge, the missing id. "bbbb2222" and "t-bbbb2222" are two texts.
  EXPECT_EQ(apply_report_text(report),
            R"({"edges":3,"skipped_edges":3,"connected":4,"goals":3,"objectives":1})");
  // The repeated edge counts as wired in the report, yet the dependency is stored once.
  EXPECT_EQ(task("t-aaaa1111").depends_on, std::vector<std::string>{"t-bbbb2222"});
  EXPECT_EQ(task("t-bbbb2222").depends_on, std::vector<std::string>{"t-cccc3333"});
  EXPECT_TRUE(task("t-cccc3333").depends_on.empty());
  // Kept tags stay in their order and the new goal and objective follow, in the letter case of the
  // plan.
  EXPECT_EQ(task("t-cccc3333").tags, (std::vector<std::string>{"ui", "goals:x", "goal:New", "objective:Ship"}));
  // The objective reaches only the later goal named Pair.
  EXPECT_EQ(task("t-aaaa1111").tags, std::vector<std::string>{"goal:Pair"});
  EXPECT_EQ(task("t-bbbb2222").tags, (std::vector<std::string>{"goal:Pair", "objective:Ship"}));
  EXPECT_TRUE(task("t-dddd4444").tags.empty());

  // A later plan moves the task to its new goal and objective.
  EXPECT_EQ(apply(R"({"goals":[["Next",["t-cccc3333"]]],"objectives":[["Later",["Next"]]]})"),
            (ApplyReport{0, 0, 0, 1, 1}));
  EXPECT_EQ(task("t-cccc3333").tags, (std::vector<std::string>{"ui", "goals:x", "goal:Next", "objective:Later"}));
}

TEST_F(PlanApplyTest, NothingIsWrittenForEmptyOrUnresolvedPlans) {
  EXPECT_EQ(apply("{}"), ApplyReport{});
  // This check has to come before add(), because saving a task creates the directory.
  EXPECT_FALSE(stdfs::exists(graph.dir()));
  add("t-aaaa1111", {"goal:Known"});
  // Comparing the whole text also catches a rewrite that would change nothing but a timestamp.
  const auto before = zelk_test::read_text(graph.dir() / "t-aaaa1111.json");
  // Objectives without goals in the same document tag nothing, whatever the tasks carry.
  EXPECT_EQ(apply(R"({"edges":[["t-x","t-x"]],"goals":[["G",["t-none"]]],"objectives":[["O",["Known"]]]})"),
            (ApplyReport{0, 1, 0, 0, 0}));
  EXPECT_EQ(zelk_test::read_text(graph.dir() / "t-aaaa1111.json"), before);
  // The single entry is the task's own file, so the unresolved plan left no other file behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(graph.dir()), stdfs::directory_iterator()), 1);
}

TEST_F(PlanApplyTest, AFaultyRecordFailsTheWholeDocumentBeforeAnythingIsWired) {
  add("t-aaaa1111");
  add("t-bbbb2222");
  // The first edge is valid by itself. Since reading covers the whole document and yields no plan
  // on an error, there is nothing to hand to apply_plan, and the first edge is not wired either.
  EXPECT_FALSE(read_plan_document(R"({"edges":[["t-aaaa1111","t-bbbb2222"],{"task":"t-bbbb2222"}]})"));
  EXPECT_TRUE(task("t-aaaa1111").depends_on.empty());
}

}  // namespace
}  // namespace zelk_loop
