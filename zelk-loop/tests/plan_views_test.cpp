// The planner's views: free pile, chunks, review flags, attach targets and
// their printed forms.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/planning.hpp"

namespace zelk_loop {
namespace {

// No acceptance criteria are set, which matters for the review test: there, a task whose input is
// blank has neither a description nor acceptance. The input is what the printed forms show as
// `detail`.
LoopTask make(const std::string& id, std::int64_t created = 0, std::string priority = "medium") {
  LoopTask t;
  t.id = id;
  t.title = "title " + id;
  t.input = "do " + id;
  t.priority = std::move(priority);
  t.created_at = created;
  return t;
}

std::vector<std::string> ids_of(const std::vector<const LoopTask*>& tasks) {
  std::vector<std::string> out;
  for (const auto* t : tasks) out.push_back(t->id);
  return out;
}

TEST(PlanViews, FreePile) {
  std::vector<LoopTask> tasks{make("a", 5, "medium"), make("b", 4, "low"),      make("c", 3, "high"),
                              make("d", 2, "critical"), make("e", 1, "medium"), make("f", 0),
                              make("g", 0),           make("h", 0)};
  tasks[5].depends_on = {"g"};        // f and g wired together: neither free
  tasks[6].status = "completed";
  tasks[7].depends_on = {"missing"};  // a dependency outside the list is ignored
  tasks[7].priority = "medium";
  // With this time h falls between the two other medium tasks, e at 1 and a at 5.
  tasks[7].created_at = 3;
  // The order follows the priority words as text: critical, high, low, medium, so b with its low
  // priority comes before the medium tasks. Within medium the oldest comes first: e, h, a.
  EXPECT_EQ(ids_of(free_pile(tasks)), (std::vector<std::string>{"d", "c", "b", "e", "h", "a"}));
  EXPECT_TRUE(free_pile({}).empty());
  const auto ctx = plan_context({});
  EXPECT_TRUE(ctx.chunks.empty());
  EXPECT_EQ(ctx.considered, 0u);
  EXPECT_EQ(ctx.deferred, 0u);
}

TEST(PlanViews, ChunksTable) {
  // Joins a label and the number of its tasks, so `Batch 1/3` is the chunk `Batch 1` with three
  // tasks, and `part 1/2` is part 1 with two tasks, not the first of two parts.
  auto chunk_labels = [](const std::vector<PlanChunk>& chunks) {
    std::vector<std::string> out;
    for (const auto& c : chunks) out.push_back(c.label + "/" + std::to_string(c.task_ids.size()));
    return out;
  };
  // Five tasks under one parent, chunk size 0, 1 or 2: two parts, the fifth left out.
  std::vector<LoopTask> epic{make("p")};
  // The completed parent is not put into a chunk itself, but its title still names the chunks of
  // its children.
  epic[0].status = "completed";
  epic[0].title = "Auth";
  for (int i = 0; i < 5; ++i) {
    epic.push_back(make("e" + std::to_string(i), i));
    epic.back().parent_task_id = "p";
    // The parent decides the grouping, so this tag must not lead to a sprint chunk.
    epic.back().tags = {"sprint:ignored"};
  }
  // Sizes below 2 act as 2. The children split into e0, e1 and e2, e3; e4 would be alone and gets
  // no chunk. It is not counted as deferred either.
  for (std::uint64_t size : {0u, 1u, 2u}) {
    auto [chunks, deferred] = plan_chunks(epic, size, 28);
    EXPECT_EQ(chunk_labels(chunks), (std::vector<std::string>{"Auth \u00b7 part 1/2", "Auth \u00b7 part 2/2"}));
    EXPECT_EQ(chunks[0].seed_goal, "Auth");
    EXPECT_EQ(chunks[1].task_ids, (std::vector<std::string>{"e2", "e3"}));
    EXPECT_EQ(deferred, 0u);
  }

  std::vector<LoopTask> mixed;
  for (int i = 0; i < 7; ++i) mixed.push_back(make("l" + std::to_string(i), i));
  for (int i = 0; i < 2; ++i) {
    mixed.push_back(make("s" + std::to_string(i), 10 + i));
    // The empty sprint value is skipped and the next tag is used, with its spaces trimmed and the
    // prefix matched in any letter case.
    mixed.back().tags = {"sprint:", "Sprint: Beta "};
  }
  mixed.push_back(make("lonely", 20));
  mixed.back().tags = {"SPRINT:Alpha"};
  // The sprint chunk comes before the loose batches. The seven loose tasks fill two batches of
  // three; l6 is left over, and `lonely`, the only task of its sprint, is not added to it to make
  // a third batch.
  auto [chunks, deferred] = plan_chunks(mixed, 3, 28);
  EXPECT_EQ(chunk_labels(chunks), (std::vector<std::string>{"Sprint Beta/2", "Batch 1/3", "Batch 2/3"}));
  EXPECT_EQ(chunks[0].seed_goal, "Sprint Beta");
  EXPECT_EQ(chunks[1].seed_goal, std::nullopt);

  std::vector<LoopTask> many;
  for (int i = 0; i < 60; ++i) many.push_back(make(fmt::format("m{:02}", i), i));
  // Sixty tasks in pairs make 30 chunks, and the limit of 28 leaves 2. The second result therefore
  // counts chunks, not the four tasks in them.
  auto [cut, left] = plan_chunks(many, 2, 28);
  EXPECT_EQ(cut.size(), 28u);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(cut.back().label, "Batch 28");
  // plan_context takes no size from the caller; here it puts thirty tasks into each chunk.
  const auto ctx = plan_context(many);
  EXPECT_EQ(ctx.considered, 60u);
  EXPECT_EQ(chunk_labels(ctx.chunks), (std::vector<std::string>{"Batch 1/30", "Batch 2/30"}));
}

TEST(PlanViews, ReviewTable) {
  EXPECT_EQ(normalize_title("Fix: the Page!!"), "fix the page");
  EXPECT_EQ(normalize_title("---"), "");
  // The literals are split because a hex escape takes in every hex digit that follows, so the `b`
  // or `e` after it would become part of the escape. Letters outside ASCII are lowercased too.
  EXPECT_EQ(normalize_title("\xC3\x9C" "ber 2\xC2\xBD Stra\xC3\x9F" "e"), "\xC3\xBC" "ber 2\xC2\xBD stra\xC3\x9F" "e");

  std::vector<LoopTask> tasks;
  auto add = [&](std::string id, std::string title, std::string input, std::string status = "submitted") {
    LoopTask t = make(id);
    t.title = std::move(title);
    t.input = std::move(input);
    t.status = std::move(status);
    tasks.push_back(std::move(t));
  };
  // The finished t3 has the same name, but an empty placeholder is reported as thin first, and a
  // task gets just one flag. t2 differs only by its description, so it goes on to the comparison
  // with finished tasks.
  add("t1", "Todo", "");
  add("t2", "Todo", "write it down");
  add("t3", "todo", "", "completed");
  // The first of several tasks with the same normalized title gets no flag. t5 and t6 are the
  // duplicates, and their evidence is the title of this one.
  add("t4", "Add login page", "x");
  add("t5", "add: login-page!", "y");
  add("t6", "ADD LOGIN PAGE", "z");
  // No finished task in the list matches this one; the match comes from the titles passed as the
  // second argument of review_tasks. The evidence is the flagged task's own title, not the
  // spelling in that list.
  add("t7", "add dark mode", "w");
  add("t8", "---", "has a description");
  // An input of blanks counts as no description.
  add("t9", "ab", " ");
  add("t10", "Write docs", "");  // bare, but a real title: not thin
  const auto flags = review_tasks(tasks, {"Add dark mode"});
  Json all = Json::array();
  for (const auto& f : flags) all.push_back(task_flag_to_json(f));
  EXPECT_EQ(all, *zelk::json::parse(
            R"([{"id":"t1","title":"Todo","kind":"thin","reason":"Looks like an empty placeholder \u2014 a stub )"
            R"(title with no description or acceptance.","evidence":null},)"
            R"({"id":"t2","title":"Todo","kind":"already_done","reason":"A finished task has the same name \u2014 )"
            R"(this is probably already done and just left on the list.","evidence":"Todo"},)"
            R"({"id":"t5","title":"add: login-page!","kind":"duplicate","reason":"Another task still on the list )"
            R"(is the same work \u2014 keep one.","evidence":"Add login page"},)"
            R"({"id":"t6","title":"ADD LOGIN PAGE","kind":"duplicate","reason":"Another task still on the list )"
            R"(is the same work \u2014 keep one.","evidence":"Add login page"},)"
            R"({"id":"t7","title":"add dark mode","kind":"already_done","reason":"A finished task has the same )"
            R"(name \u2014 this is probably already done and just left on the list.","evidence":"add dark mode"},)"
            R"({"id":"t9","title":"ab","kind":"thin","reason":"Looks like an empty placeholder \u2014 a stub title )"
            R"(with no description or acceptance.","evidence":null}])"));
  EXPECT_TRUE(review_tasks({}, {}).empty());
}

TEST(PlanViews, AttachTargetsAndPrintedForms) {
  testing::TempRepo repo;
  const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
  std::vector<LoopTask> tasks{make("t-1"), make("t-2"), make("t-3"), make("t-4"), make("t-5")};
  tasks[0].tags = {"goal:Auth"};
  // The first goal tag decides, so `Other` gets no target. The prefix matches in any letter case
  // but the name keeps its own, which makes `Auth` and `auth` two targets.
  tasks[1].tags = {"x", "GOAL: Auth", "goal:Other"};
  tasks[1].depends_on = {"t-1"};
  tasks[2].tags = {"goal:auth"};
  // Neither tag names a goal. The second one starts with two-byte characters, so the five bytes
  // that `goal:` takes up would end in the middle of one.
  tasks[3].tags = {"goal:", "\xD1\x86\xD0\xB5\xD0\xBB\xD1\x8C:x"};
  tasks[4].tags = {"goal:Auth"};
  tasks[4].status = "completed";
  const auto targets = attach_targets(tasks);
  ASSERT_EQ(targets.size(), 2u);
  // The tail leaves out t-1 because t-2 depends on it, while the size still counts all three
  // tasks. The completed t-5 counts as well.
  EXPECT_EQ(targets[0], (AttachTarget{"Auth", {"t-2", "t-5"}, 3}));
  EXPECT_EQ(targets[1], (AttachTarget{"auth", {"t-3"}, 1}));
  EXPECT_TRUE(attach_targets({}).empty());

  // Printed forms read titles from the graph; tasks it cannot read print empty.
  ASSERT_TRUE(graph.save(tasks[1]));
  EXPECT_EQ(zelk::json::dump(attach_target_to_json(targets[0], graph)),
            R"({"goal":"Auth","size":3,"tail":[{"id":"t-2","title":"title t-2"},{"id":"t-5","title":""}]})");
  EXPECT_EQ(zelk::json::dump(plan_chunk_to_json({"Batch 1", {"t-2", "t-9"}, std::nullopt}, graph)),
            R"({"label":"Batch 1","seed_goal":null,"tasks":[{"id":"t-2","title":"title t-2","detail":"do t-2"},)"
            R"({"id":"t-9","title":"","detail":""}]})");
}

// Results match the given ids by position: an unknown id keeps its place with empty texts, and a
// repeated id is printed again.
TEST(PlanViews, TaskSummariesKeepTheIdsAsGiven) {
  testing::TempRepo repo;
  const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
  ASSERT_TRUE(graph.save(make("t-1")));
  EXPECT_EQ(task_summaries_with_detail(graph, {}), zelk::Json::array());
  EXPECT_EQ(task_summaries(graph, {}), zelk::Json::array());
  EXPECT_EQ(zelk::json::dump(task_summaries_with_detail(graph, {"t-1", "nope", "t-1"})),
            R"([{"id":"t-1","title":"title t-1","detail":"do t-1"},{"id":"nope","title":"","detail":""},)"
            R"({"id":"t-1","title":"title t-1","detail":"do t-1"}])");
  EXPECT_EQ(zelk::json::dump(task_summaries(graph, {"nope", "t-1"})),
            R"([{"id":"nope","title":""},{"id":"t-1","title":"title t-1"}])");
}

}  // namespace
}  // namespace zelk_loop
