// The loop graph store: listing, id resolution, saving with leases, field
// changes and dependency edges.

#include <thread>

#include <gtest/gtest.h>

#include "test_util.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk_loop {
namespace {

using zelk_test::read_text;
using zelk_test::write_file;
using testing::TempRepo;

// Exercises `LoopGraph` both through its methods and by looking at its directory, where a task is
// `<id>.json` and its lease is `<id>.lease.json` beside it. Task ids become file names, so many
// cases deal with which ids, queries and files are accepted. `save` stores a task as given,
// `updated_at` included, while `create`, `set_status` and `add_dep` stamp it from the graph's
// clock. Several tests use that difference: they save an odd old time and look whether a later
// call replaced it.
LoopTask make_task(const std::string& id, std::int64_t created) {
  LoopTask t;
  t.id = id;
  t.title = "task " + id;
  t.created_at = t.updated_at = created;
  return t;
}

class LoopGraphTest : public ::testing::Test {
 protected:
  // `repo` must stay declared before `graph`: members are initialised in this order, and the
  // graph's initialiser calls `repo.root()`.
  TempRepo repo;
  LoopGraph graph = LoopGraph::at(repo.root(), testing::fixed_clock());

  LoopTask add(const std::string& id, std::int64_t created = 100) {
    LoopTask t = make_task(id, created);
    EXPECT_TRUE(graph.save(t));
    return t;
  }
};

TEST_F(LoopGraphTest, ListOfMissingDirectoryIsEmptyAndCreatesNothing) {
  EXPECT_EQ(graph.dir(), repo.root() / ".zelk" / "a2a");
  EXPECT_TRUE(graph.list().empty());
  EXPECT_FALSE(graph.get("t-1"));
  // Listing and looking up must not create the directory as a side effect.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk"));
}

TEST_F(LoopGraphTest, CreateSavesAndListsOldestFirst) {
  auto a = graph.create("Write docs", "do it", "high", "task", {"t-x"}, "docs exist", "claude", {"goal:docs"});
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->id.size(), 10u);
  EXPECT_TRUE(a->id.starts_with("t-"));
  EXPECT_EQ(a->id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << a->id;
  EXPECT_EQ(a->status, "submitted");
  EXPECT_EQ(a->created_at, a->updated_at);
  EXPECT_EQ(a->created_at, testing::kNow) << "stamped by the graph's clock";

  auto stored = graph.get(a->id);
  ASSERT_TRUE(stored);
  // What `create` returns has to equal what a fresh read gives, so callers need not load the task
  // again.
  EXPECT_EQ(*stored, *a);

  // Times 5 and `kNow` + 10 lie on either side of the created task's `kNow`, which fixes all three
  // places in the list.
  add("t-old", 5);
  add("t-new", a->created_at + 10);
  auto all = graph.list();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "t-old");
  EXPECT_EQ(all[1].id, a->id);
  EXPECT_EQ(all[2].id, "t-new");
  EXPECT_EQ(graph.index().at("t-new").title, "task t-new");
}

// The graph stamps by its caller's clock only: without one it reads the
// epoch, never the system clock.
TEST_F(LoopGraphTest, WithoutAClockTheGraphStampsTheEpoch) {
  auto t = LoopGraph::at(repo.root(), Clock{}).create("t", "in", "medium", "task", {}, {}, {}, {});
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(t->created_at, 0);
}

TEST_F(LoopGraphTest, ListSkipsFilesThatAreNoTasks) {
  add("t-good");
  // The body is a valid task, so the files that carry it can be left out for their names alone.
  const std::string body = R"({"id":"t-other","title":"x","created_at":1,"updated_at":1})";
  write_file(graph.dir() / "_meta.json", body);
  write_file(graph.dir() / "t-good.lease.json", R"({"holder":"h","acquired_at":1,"expires_at":2})");
  write_file(graph.dir() / "t-left.tmp.4711", body);
  write_file(graph.dir() / ".t-left.json.tmp.4711.1.2", body);
  write_file(graph.dir() / "t-other.txt", body);
  write_file(graph.dir() / "t-upper.JSON", body);
  // The name is fine here, but the JSON is cut short.
  write_file(graph.dir() / "t-broken.json", "{\"id\":\"t-broken\",");
  // A task file whose id would lead outside the directory is refused.
  write_file(graph.dir() / "t-evil.json", R"({"id":"../../evil","title":"x","created_at":1,"updated_at":1})");

  auto all = graph.list();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, "t-good");
  // An id is resolved by file name without reading the content, so it can resolve and `get` still
  // returns nothing. Callers must check both.
  EXPECT_EQ(graph.resolve_id("t-broken"), "t-broken");
  EXPECT_FALSE(graph.get("t-broken"));
  EXPECT_FALSE(graph.get("t-evil"));
}

TEST_F(LoopGraphTest, EqualCreationTimesKeepDirectoryOrder) {
  for (const char* id : {"t-c", "t-a", "t-b", "t-d"}) add(id, 42);
  std::vector<std::string> in_dir;
  // The expected order is read from the directory, as it differs between file systems. These tasks
  // have no leases, so each entry is one task file and its stem is the id.
  for (const auto& e : stdfs::directory_iterator(graph.dir())) in_dir.push_back(e.path().stem().string());
  std::vector<std::string> listed;
  for (const auto& t : graph.list()) listed.push_back(t.id);
  // Holds as long as the sort by creation time is stable.
  EXPECT_EQ(listed, in_dir);
}

TEST_F(LoopGraphTest, ResolvesFullShortAndUniquePrefixIds) {
  add("t-ab12cd34");
  add("t-ab99ee00");
  add("plain-id");
  struct Case {
    const char* query;
    std::optional<std::string> id;
  };
  // A query is trimmed and may leave out the "t-". A prefix counts when it fits one task: "ab12"
  // does, "ab" fits two and gives nothing. Path separators are refused even in
  // "../a2a/t-ab12cd34", which would lead to an existing file.
  const Case cases[] = {
      {"t-ab12cd34", "t-ab12cd34"},
      {"  t-ab12cd34\t", "t-ab12cd34"},
      {"ab12cd34", "t-ab12cd34"},
      {" ab12cd34 ", "t-ab12cd34"},
      {"ab12", "t-ab12cd34"},
      {"t-ab9", "t-ab99ee00"},
      {"plain", "plain-id"},
      {"ab", std::nullopt},
      {"t-ab", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"nothing", std::nullopt},
      {"t-ab12cd34/..", std::nullopt},
      {"../a2a/t-ab12cd34", std::nullopt},
      {"..\\t-ab12cd34", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(graph.resolve_id(c.query), c.id) << "query `" << c.query << "`";
  // The ten characters of a real id and a NUL. A file call taking a C string would stop at the NUL
  // and find the task, so the query must be refused before that.
  EXPECT_FALSE(graph.resolve_id(std::string("t-ab12cd34\0", 11)));
}

TEST_F(LoopGraphTest, EveryPrefixOfALoneTaskNamesIt) {
  add("t-0f1e2d3c");
  const std::string id = "t-0f1e2d3c";
  // The first two prefixes are "t" and "t-", so the query has to be tried as written too; with
  // "t-" put in front, "t" would become "t-t" and match nothing.
  for (std::size_t n = 1; n <= id.size(); ++n) EXPECT_EQ(graph.resolve_id(id.substr(0, n)), id) << n;
}

TEST_F(LoopGraphTest, SaveKeepsTheLeaseInItsOwnFile) {
  // A task file that still carries a lease, with no lease file beside it.
  write_file(graph.dir() / "t-old.json",
       R"({"id":"t-old","title":"x","created_at":1,"updated_at":1,"status":"working",)"
       R"("lease":{"holder":"h","acquired_at":1,"expires_at":99}})");
  auto task = graph.get("t-old");
  ASSERT_TRUE(task);
  // With no lease file, the lease inside the task file counts.
  ASSERT_TRUE(task->lease);
  EXPECT_EQ(task->lease->holder, "h");

  // Saving moves the lease out: the task file is written without it and the lease file gets it.
  ASSERT_TRUE(graph.save(*task));
  auto body = read_task(read_text(graph.dir() / "t-old.json"));
  ASSERT_TRUE(body);
  EXPECT_FALSE(body->lease);
  auto lease = read_lease(read_text(graph.dir() / "t-old.lease.json"));
  ASSERT_TRUE(lease);
  EXPECT_EQ(*lease, (Lease{"h", 1, 99}));

  // The lease file wins over the task file's lease.
  write_file(graph.dir() / "t-old.lease.json", R"({"holder":"k","acquired_at":2,"expires_at":3})");
  EXPECT_EQ(graph.get("old")->lease->holder, "k");

  // A save covers the lease too, so storing a copy without one deletes the lease file, here with
  // holder "k" that this copy never saw. Load the task afresh before saving if its lease matters.
  task->lease.reset();
  ASSERT_TRUE(graph.save(*task));
  EXPECT_FALSE(stdfs::exists(graph.dir() / "t-old.lease.json"));
}

TEST_F(LoopGraphTest, SaveRefusesIdsThatAreNoFileName) {
  // The length 3 keeps the NUL inside the id; without it the string would end after "a".
  for (std::string id : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3),
                         std::string("..")}) {
    auto r = graph.save(make_task(id, 1));
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().reason, zelk::Reason::invalid_input);
  }
  // "../x" taken from the graph's directory would have ended up here.
  EXPECT_FALSE(stdfs::exists(repo.root() / ".zelk" / "x.json"));
  // The directory may be absent or empty; either shows that nothing was written.
  EXPECT_FALSE(stdfs::exists(graph.dir()) && !stdfs::is_empty(graph.dir()));
}

TEST_F(LoopGraphTest, ConcurrentSavesOfOneTaskNeverTearTheFile) {
  add("t-busy");
  std::vector<std::thread> threads;
  for (int w = 0; w < 8; ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i) {
        LoopTask t = make_task("t-busy", 100);
        // Each writer uses its own letter and length, from 200 bytes of "a" to 589 of "h". A short
        // text written in place over a longer one would leave a tail behind and break the JSON.
        t.input = std::string(static_cast<std::size_t>(200 + w * 50 + i), static_cast<char>('a' + w));
        t.lease = Lease{"w" + std::to_string(w), i, i + 1};
        EXPECT_TRUE(graph.save(t));
      }
    });
  for (auto& t : threads) t.join();
  // Each file has to parse by itself. Which writer came last, and whether both files are from the
  // same one, is left open.
  auto task = read_task(read_text(graph.dir() / "t-busy.json"));
  ASSERT_TRUE(task) << "task file torn";
  EXPECT_TRUE(read_lease(read_text(graph.dir() / "t-busy.lease.json")));
  EXPECT_EQ(graph.list().size(), 1u);
}

TEST_F(LoopGraphTest, SetStatusClearsTheLeaseOnlyForTerminalStatuses) {
  LoopTask t = make_task("t-s", 1);
  t.lease = Lease{"h", 1, 2};
  ASSERT_TRUE(graph.save(t));

  // The capital C makes this a different word: the status is stored unchecked, is not taken as
  // terminal, and the lease stays.
  auto kept = graph.set_status("s", "Canceled");
  ASSERT_TRUE(kept);
  EXPECT_TRUE(stdfs::exists(graph.dir() / "t-s.lease.json"));
  EXPECT_TRUE(kept->lease);

  auto done = graph.set_status("t-s", "canceled");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->status, "canceled");
  EXPECT_FALSE(done->lease);
  EXPECT_FALSE(stdfs::exists(graph.dir() / "t-s.lease.json"));
  EXPECT_EQ(done->updated_at, testing::kNow);
  EXPECT_EQ(graph.get("t-s")->status, "canceled");

  auto missing = graph.set_status("zz", "completed");
  ASSERT_FALSE(missing);
  // The message names the query as typed, as there is no resolved id to name.
  EXPECT_EQ(missing.error().message, "task zz not found");
}

TEST_F(LoopGraphTest, SetCrewAndSetParent) {
  add("t-p");
  auto crewed = graph.set_crew("p", std::string("red"));
  ASSERT_TRUE(crewed);
  EXPECT_EQ(graph.get("t-p")->crew_id, "red");
  ASSERT_TRUE(graph.set_crew("t-p", std::nullopt));
  EXPECT_FALSE(graph.get("t-p")->crew_id);
  EXPECT_EQ(graph.set_crew("nope", std::nullopt).error().message, "task nope not found");

  // Unknown task: an error, and nothing written.
  auto missing = graph.set_parent("nope", "t-p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "task nope not found");
  EXPECT_EQ(graph.list().size(), 1u);

  // The parent is stored without a check that it exists, unlike a dependency target.
  ASSERT_TRUE(graph.set_parent("t-p", "t-does-not-exist"));
  EXPECT_EQ(graph.get("t-p")->parent_task_id, "t-does-not-exist");
  LoopTask stale = *graph.get("t-p");
  // The clock is fixed, so a needless rewrite would stamp the same `kNow` again and go unnoticed.
  // The 7 makes it visible.
  stale.updated_at = 7;
  ASSERT_TRUE(graph.save(stale));
  ASSERT_TRUE(graph.set_parent("t-p", "t-does-not-exist"));
  EXPECT_EQ(graph.get("t-p")->updated_at, 7) << "setting the same parent writes nothing";
}

TEST_F(LoopGraphTest, AddDepAppendsAndRefusesCycles) {
  add("t-a");
  add("t-b");
  add("t-c");
  LoopTask d = make_task("t-d", 100);
  d.depends_on = {"t-ghost"};  // names no task: the cycle walk ends there
  ASSERT_TRUE(graph.save(d));

  ASSERT_TRUE(graph.add_dep("a", "b"));  // a waits on b
  ASSERT_TRUE(graph.add_dep("b", "c"));  // b waits on c
  ASSERT_TRUE(graph.add_dep("c", "d"));  // c waits on d
  // The short "b" is stored as the full id.
  EXPECT_EQ(graph.get("t-a")->depends_on, (std::vector<std::string>{"t-b"}));

  struct Case {
    const char* task;
    const char* dep;
    const char* message;
  };
  // With a to b to c to d in place, an edge from d to a closes the ring through all four. Cycle
  // messages carry resolved ids, not-found messages the query as typed. The last case has both
  // ends unknown and reports the target, so that is looked up first.
  const Case refused[] = {
      {"t-b", "t-a", "adding t-b\u2192t-a would create a dependency cycle"},
      {"d", "a", "adding t-d\u2192t-a would create a dependency cycle"},
      {"a", "a", "a task cannot depend on itself"},
      {"a", "t-zz", "dependency target t-zz not found"},
      {"zz", "a", "task zz not found"},
      {"yy", "zz", "dependency target zz not found"},
  };
  for (const Case& c : refused) {
    auto r = graph.add_dep(c.task, c.dep);
    ASSERT_FALSE(r) << c.task << "->" << c.dep;
    EXPECT_EQ(r.error().message, c.message);
  }

  // An edge already there: the task comes back unchanged and nothing is written.
  LoopTask a = *graph.get("t-a");
  // An old time again, to show whether the repeated edge causes a write.
  a.updated_at = 3;
  ASSERT_TRUE(graph.save(a));
  auto again = graph.add_dep("t-a", "t-b");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->updated_at, 3);
  EXPECT_EQ(graph.get("t-a")->updated_at, 3);
  EXPECT_EQ(graph.get("t-a")->depends_on.size(), 1u);

  // d is already reached through b and c, but a second path is no cycle, so the edge is added
  // after the existing one.
  ASSERT_TRUE(graph.add_dep("a", "d"));
  EXPECT_EQ(graph.get("t-a")->depends_on, (std::vector<std::string>{"t-b", "t-d"}));
  EXPECT_EQ(graph.get("t-a")->updated_at, testing::kNow);
}

TEST_F(LoopGraphTest, WriteAtomicReportsAFailedWriteAndLeavesTheTarget) {
  add("t-keep");
  const std::string before = read_text(graph.dir() / "t-keep.json");
  // The parent directory is missing, and `write_atomic` reports this instead of creating it.
  auto r = LoopGraph::write_atomic(graph.dir() / "missing-dir" / "t-keep.json", "{}");
  EXPECT_FALSE(r);
  EXPECT_EQ(read_text(graph.dir() / "t-keep.json"), before);
  // Renaming over a directory fails; no temporary file stays behind.
  stdfs::create_directories(graph.dir() / "t-dir.json");
  EXPECT_FALSE(LoopGraph::write_atomic(graph.dir() / "t-dir.json", "{}"));
  for (const auto& e : stdfs::directory_iterator(graph.dir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

}  // namespace
}  // namespace zelk_loop
