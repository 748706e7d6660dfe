// Pausing and resuming tasks, and the goal and crew summaries.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk/json.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_loop/summary.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;

// The acceptance criteria get a submitted task past the execution gate, so a task built here is
// held back only by its dependencies, its status or a later change of task_kind. The time 100
// marks a task that was not rewritten: the tests compare updated_at with it.
LoopTask make(const std::string& id, const std::string& status, std::vector<std::string> tags = {},
              std::vector<std::string> deps = {}, std::optional<std::string> crew = {}) {
  LoopTask t;
  t.id = id;
  t.title = "task " + id;
  t.status = status;
  t.tags = std::move(tags);
  t.depends_on = std::move(deps);
  t.crew_id = std::move(crew);
  t.acceptance_criteria = "it works";
  t.created_at = t.updated_at = 100;
  return t;
}

// Pause and resume are tested separately on the same starting task, which is saved again in
// between. The rows show that pause takes any status except paused and the four finished ones,
// even an unknown word, and that resume changes only paused, which becomes submitted.
TEST(PauseResume, StatusTable) {
  struct Case {
    const char* status;
    bool leased;
    const char* after_pause;  // status after pause
    // False means that the call still succeeds and returns the task, but with updated_at left at
    // 100.
    bool pause_writes;
    const char* after_resume;  // status after resume of the original
    bool resume_writes;
  };
  const Case cases[] = {
      {"draft", false, "paused", true, "draft", false},
      {"planned", false, "paused", true, "planned", false},
      {"submitted", false, "paused", true, "submitted", false},
      {"working", true, "paused", true, "working", false},
      {"someword", false, "paused", true, "someword", false},
      {"paused", false, "paused", false, "submitted", true},
      {"completed", false, "completed", false, "completed", false},
      {"failed", false, "failed", false, "failed", false},
      {"canceled", false, "canceled", false, "canceled", false},
      {"rejected", false, "rejected", false, "rejected", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    TempRepo repo;
    const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
    auto t = make("t-00000001", c.status);
    const auto now = testing::kNow;
    // Only the working row carries a lease. Saving such a task also puts a lease file beside it,
    // and the check below expects no such file for the other rows.
    if (c.leased) t.lease = Lease{"w1", now, now + 600};
    ASSERT_TRUE(graph.save(t));
    const auto lease_file = graph.dir() / "t-00000001.lease.json";
    EXPECT_EQ(stdfs::exists(lease_file), c.leased);

    // The id is given without its `t-` prefix, so this also covers the lookup by short id.
    auto paused = graph.pause("00000001");
    ASSERT_TRUE(paused) << paused.error().message;
    EXPECT_EQ(paused->status, c.after_pause);
    EXPECT_EQ(paused->updated_at, c.pause_writes ? testing::kNow : 100);
    EXPECT_EQ(graph.get("t-00000001")->status, c.after_pause);
    // A pause that writes has to drop the lease in both places, in the returned task and as a file
    // on disk; otherwise a paused task would still carry a worker's claim.
    if (c.pause_writes) {
      EXPECT_FALSE(paused->lease);
      EXPECT_FALSE(stdfs::exists(lease_file));
    }

    // Pause has changed the stored task, so the original goes back first. Without this, most rows
    // would resume a paused task and end as submitted instead of keeping their own status.
    ASSERT_TRUE(graph.save(t));
    auto resumed = graph.resume("t-00000001");
    ASSERT_TRUE(resumed) << resumed.error().message;
    EXPECT_EQ(resumed->status, c.after_resume);
    EXPECT_EQ(resumed->updated_at, c.resume_writes ? testing::kNow : 100);
    EXPECT_EQ(graph.get("t-00000001")->status, c.after_resume);
  }
}

TEST(PauseResume, MissingTaskAndScopes) {
  TempRepo repo;
  const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
  // The message repeats the id as the caller wrote it, with or without the prefix.
  EXPECT_EQ(graph.pause("t-nope").error().message, "task t-nope not found");
  EXPECT_EQ(graph.resume("nope").error().message, "task nope not found");

  auto a = make("t-a", "submitted", {"goal:x"});
  auto b = make("t-b", "working", {}, {}, "alpha");
  auto c = make("t-c", "completed");
  auto d = make("t-d", "paused");
  auto plan = make("t-e", "draft", {"goal:x"});
  plan.task_kind = "plan";
  // Creation times rise in the same order as the ids, so the expected lists below are the same
  // whichever of the two sets the order.
  a.created_at = 1, b.created_at = 2, c.created_at = 3, d.created_at = 4, plan.created_at = 5;
  for (const auto& t : {a, b, c, d, plan}) ASSERT_TRUE(graph.save(t));

  EXPECT_EQ(graph.pause_scope({.goal = "x", .crew = {}}), (std::vector<std::string>{"t-a", "t-e"}));
  // An empty scope selects all tasks, but only those that change are returned. t-a and t-e were
  // paused by the call above, t-d was paused from the start and t-c is completed, which leaves
  // t-b.
  EXPECT_EQ(graph.pause_scope({}), std::vector<std::string>{"t-b"});
  EXPECT_TRUE(graph.pause_scope({}).empty());
  // A task without a crew belongs to `main`, so t-b of crew `alpha` stays paused. t-e was a draft
  // before its pause and comes back as submitted: the earlier status is not restored.
  EXPECT_EQ(graph.resume_scope({.goal = {}, .crew = "main"}), (std::vector<std::string>{"t-a", "t-d", "t-e"}));
  // A resumed plan task is back in the queue, where the gate keeps it from running.
  const auto view = ready_view(graph.list());
  ASSERT_EQ(view.unrunnable.size(), 1u);
  EXPECT_EQ(view.unrunnable[0].first.id, "t-e");
  EXPECT_EQ(graph.get("t-b")->status, "paused");
}

TEST(Summaries, GoalsAndCrews) {
  std::vector<LoopTask> tasks{
      make("t-1", "completed", {"Goal: Alpha"}),
      make("t-2", "submitted", {"goal:alpha"}, {"t-1"}),
      make("t-3", "submitted", {"goal:b"}, {"t-missing"}, "red"),
      make("t-4", "submitted", {"goal:b"}, {"t-2"}, "red"),
      make("t-5", "failed", {"goal:a"}, {}, "red"),
      make("t-6", "canceled", {}, {}, "main"),
      make("t-7", "draft", {"goal:b"}, {}, "red"),
      make("t-8", "paused"),
      make("t-9", "working", {"goal:alpha"}),
  };
  // It has acceptance criteria and no dependencies, so its kind alone makes it unrunnable instead
  // of ready.
  auto gated = make("t-10", "submitted", {"goal:a"}, {}, "red");
  gated.task_kind = "plan";
  tasks.push_back(gated);

  // `Goal: Alpha` and `goal:alpha` fall into one goal, named in lower case. t-2 is ready because
  // its dependency t-1 is completed. t-6 and t-8 carry no goal tag and appear in no goal.
  const auto goals = goals_summary(tasks);
  ASSERT_EQ(goals.size(), 3u);
  EXPECT_EQ(zelk::json::dump(goal_summary_to_json(goals[0])),
            R"({"goal":"alpha","total":3,"ready":1,"working":1,"done":1,"paused":0,"blocked":0,"failed":0,)"
            R"("planned":0,"unrunnable":0,"task_ids":["t-1","t-2","t-9"]})");
  EXPECT_EQ(goals[1].goal, "b");
  // t-3 waits for an id that is not in the list, and t-4 for t-2, which is only submitted: both
  // are blocked. The draft t-7 counts as planned.
  EXPECT_EQ(goals[1].counts, (SummaryCounts{.total = 3, .blocked = 2, .planned = 1}));
  EXPECT_EQ(goals[2].counts, (SummaryCounts{.total = 2, .failed = 1, .unrunnable = 1}));

  const auto crews = crews_summary(tasks);
  ASSERT_EQ(crews.size(), 2u);
  // The canceled t-6 counts in the total but has no count of its own, so the counts add up to four
  // of the five tasks.
  EXPECT_EQ(zelk::json::dump(crew_summary_to_json(crews[0])),
            R"({"crew":"main","total":5,"ready":1,"working":1,"done":1,"paused":1,"blocked":0,"failed":0,)"
            R"("planned":0,"unrunnable":0,"goals":["alpha"]})");
  EXPECT_EQ(crews[1].crew, "red");
  EXPECT_EQ(crews[1].goals, (std::vector<std::string>{"b", "a"}));

  // The ready view agrees on the counts both keep.
  const auto view = ready_view(tasks);
  // Each task belongs to exactly one crew, with `main` as the default, so sums over the crews must
  // match a view of the whole list. Sums over the goals would miss the tasks without a goal tag.
  SummaryCounts all;
  for (const auto& c : crews) {
    all.ready += c.counts.ready, all.blocked += c.counts.blocked, all.working += c.counts.working;
    all.paused += c.counts.paused, all.planned += c.counts.planned, all.unrunnable += c.counts.unrunnable;
  }
  EXPECT_EQ(all.ready, view.ready.size());
  EXPECT_EQ(all.blocked, view.blocked.size());
  EXPECT_EQ(all.working, view.working.size());
  EXPECT_EQ(all.paused, view.paused.size());
  EXPECT_EQ(all.planned, view.planned.size());
  EXPECT_EQ(all.unrunnable, view.unrunnable.size());

  EXPECT_TRUE(goals_summary({}).empty());
  EXPECT_TRUE(crews_summary({}).empty());
}

}  // namespace
}  // namespace zelk_loop
