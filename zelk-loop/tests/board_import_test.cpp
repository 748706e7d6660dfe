// Board tasks brought into the loop graph, and the remote-id set.

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {
namespace {

using testing::TempRepo;

// Imports board records into a `LoopGraph` and checks what becomes of the task that mirrors them.
// `upsert_from_board` looks for a task whose `board_task_id` equals the record's `board_id`,
// updates it if there is one and creates it otherwise, and reports which through `updated`. The
// tests start from this one full record and change single fields, so a difference in the stored
// task can be traced to the field. The status is the exception, as it depends on the stored status
// and lease as well as on the record.
BoardTaskImport record(const std::string& status = "submitted") {
  BoardTaskImport b;
  b.board_id = "T-1";
  b.title = "Board title";
  b.input = "the description";
  b.priority = "high";
  b.task_kind = "task";
  b.status = status;
  b.tags = {"ui"};
  b.assignee = "bob";
  b.acceptance_criteria = "it works";
  return b;
}

TEST(BoardImport, CreatesThenUpdatesTheMirror) {
  TempRepo repo;
  const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
  auto created = graph.upsert_from_board(record());
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_FALSE(created->updated);
  const LoopTask& t = created->task;
  // The id is "t-" and eight lower-case hex digits, ten characters in all.
  ASSERT_EQ(t.id.size(), 10u);
  EXPECT_TRUE(t.id.starts_with("t-"));
  EXPECT_EQ(t.id.substr(2).find_first_not_of("0123456789abcdef"), std::string::npos) << t.id;
  EXPECT_EQ(t.board_task_id, "T-1");
  EXPECT_EQ(t.created_at, testing::kNow);
  EXPECT_EQ(t.updated_at, testing::kNow);
  EXPECT_EQ(*graph.get(t.id), t);

  // The same record again finds the mirror by its board id, so the task keeps its id and no second
  // one appears.
  auto again = graph.upsert_from_board(record());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->updated);
  EXPECT_EQ(again->task.id, t.id);
  // `updated_at` is levelled first, so the comparison covers the other fields whatever stamp the
  // update sets.
  LoopTask same = again->task;
  same.updated_at = t.updated_at;
  EXPECT_EQ(same, t);

  // No crew keeps the task's; no assignee clears it; blank criteria keep the old ones.
  LoopTask crewed = *graph.get(t.id);
  // The record sets no crew, so the crew is saved on the task directly, as a local change the next
  // import must not undo.
  crewed.crew_id = "red";
  ASSERT_TRUE(graph.save(crewed));
  auto b = record();
  b.assignee.reset();
  b.acceptance_criteria = "   ";
  b.title = "Renamed";
  auto updated = graph.upsert_from_board(std::move(b));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->task.crew_id, "red");
  EXPECT_EQ(updated->task.assignee, std::nullopt);
  EXPECT_EQ(updated->task.acceptance_criteria, "it works");
  EXPECT_EQ(updated->task.title, "Renamed");

  // With no earlier criteria to fall back on, a new task gets none at all instead of the three
  // blanks.
  auto blank = record();
  blank.board_id = "T-2";
  blank.acceptance_criteria = "   ";
  EXPECT_EQ(graph.upsert_from_board(std::move(blank))->task.acceptance_criteria, std::nullopt);
}

TEST(BoardImport, StatusTable) {
  // `current` and `leased` describe the stored task, `incoming` is the record's status, and the
  // last two columns are the expected result.
  struct Case {
    const char* current;
    bool leased;
    const char* incoming;
    const char* status;
    bool lease_kept;
  };
  // A leased working task keeps its status and lease, even against "completed". Elsewhere an
  // incoming end status such as "failed" is taken over and drops the lease. An incoming "planned"
  // does not pull a submitted or paused task back, but it does reopen a completed one, as
  // "submitted" reopens a failed one.
  const Case cases[] = {
      {"working", true, "completed", "working", true},
      {"working", true, "planned", "working", true},
      {"submitted", true, "failed", "failed", false},
      {"submitted", true, "planned", "submitted", true},
      {"paused", false, "planned", "paused", false},
      {"someword", true, "canceled", "canceled", false},
      {"completed", false, "planned", "planned", false},
      {"draft", true, "rejected", "rejected", false},
      {"failed", false, "submitted", "submitted", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " <- " + c.incoming);
    TempRepo repo;
    const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
    LoopTask t;
    t.id = "t-00000001";
    t.title = "old";
    t.status = c.current;
    t.board_task_id = "T-1";
    t.created_at = t.updated_at = 100;
    const auto now = testing::kNow;
    // The lease runs 600 seconds past the graph's fixed time, so it is still live when the import
    // happens.
    if (c.leased) t.lease = Lease{"w", now, now + 600};
    ASSERT_TRUE(graph.save(t));
    auto r = graph.upsert_from_board(record(c.incoming));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r->updated);
    EXPECT_EQ(r->task.status, c.status);
    // The title is taken over in each case, also where the status is held back.
    EXPECT_EQ(r->task.title, "Board title");
    EXPECT_EQ(stdfs::exists(graph.dir() / "t-00000001.lease.json"), c.lease_kept);
    EXPECT_EQ(graph.get("t-00000001")->status, c.status);
  }
}

TEST(BoardImport, TheFirstMirrorInListOrderIsUpdated) {
  TempRepo repo;
  const auto graph = LoopGraph::at(repo.root(), testing::fixed_clock());
  // The newer task is saved first, so picking by order of saving would give t-bbbb. The list runs
  // oldest first, which puts t-aaaa (100) ahead of t-bbbb (200).
  for (auto [id, created] : {std::pair{"t-bbbb", 200}, std::pair{"t-aaaa", 100}}) {
    LoopTask t;
    t.id = id;
    t.title = "mirror";
    t.board_task_id = "T-1";
    t.created_at = t.updated_at = created;
    ASSERT_TRUE(graph.save(t));
  }
  EXPECT_EQ(graph.upsert_from_board(record())->task.id, "t-aaaa");
  // A second task with the same board id is left as it was, not brought into line.
  EXPECT_EQ(graph.get("t-bbbb")->title, "mirror");
}

TEST(RemoteIds, DistinctIdsOfTasksThatHaveOne) {
  LoopTask a, b, c;
  a.remote_id = "r1";
  b.remote_id = "r1";
  // Two tasks share "r1" and give one entry; `c` has no remote id and adds nothing, not even an
  // empty string.
  EXPECT_EQ(remote_ids({a, b, c}), std::set<std::string>{"r1"});
  EXPECT_TRUE(remote_ids({c}).empty());
}

}  // namespace
}  // namespace zelk_loop
