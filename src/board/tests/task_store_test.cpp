// The task store: its records as the card files hold them, and every change
// on card tasks and board rows, their comments and their lock files.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "board/task_store.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"

namespace zelk::board {
namespace {

namespace stdfs = std::filesystem;

// 2031-05-06T07:08:09Z.
constexpr std::int64_t kT = 1935817689;

// One test's own temporary directory and a store on it whose clock reads `now`, so a test moves
// time by assigning to it. `dir` has to stay declared before `store`, whose initializer uses its
// path. The clock holds `this`, so a copied or moved Fixture would leave its store reading the old
// object's `now`.
struct Fixture {
  zelk_test::TempDir dir;
  std::int64_t now = kT;
  // A lock counts as stale past 2 s of the test clock, while a change gives up on a held lock
  // after about 300 ms, so the tests that run into one stay quick.
  TaskStore store = TaskStore::at(
      dir.path(), [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); },
      TaskLockTiming{.stale = std::chrono::milliseconds(2000), .deadline = std::chrono::milliseconds(300),
                     .poll = std::chrono::milliseconds(5)});

  stdfs::path tasks() const { return repo::Layout(dir.path()).board_tasks(); }
  // Replaces the whole board file. The argument is pasted in as it is, so it must be a JSON array,
  // and a test can also give rows the store itself would not write.
  void rows(const std::string& rows_json) const {
    zelk_test::write_file(tasks() / "tasks.json", R"({"tasks":)" + rows_json + "}");
  }
  // Reads the file anew at each call, so it shows what the store has written and not what it
  // returned. The parse result is used unchecked: the file must exist and be valid JSON.
  Json board() const { return *json::parse(zelk_test::read_text(tasks() / "tasks.json")); }
  // `i` is the position in the array, not an id.
  Json row(std::size_t i) const { return board()["tasks"][i]; }
  // Uses EXPECT and falls back to an empty Task because gtest's ASSERT macros cannot stand in a
  // function that returns a value. After a failure the test goes on with an empty id.
  Task created(const std::string& title = "write the parser") {
    auto t = store.create(title, "", "medium", "ada", {});
    EXPECT_TRUE(t) << t.error().message;
    return t ? *t : Task{};
  }
  // Sets the lock file of `id` to have been changed at `at`.
  void lock_file_at(const std::string& id, std::int64_t at) const {
    const stdfs::path lock = tasks() / (id + ".lock");
    zelk_test::write_file(lock, "");
    // Access and modification time are both set, in whole seconds of the test clock. With `now` at
    // kT, a lock set to kT - 3 is therefore three seconds old, whatever the machine's real time
    // is.
    const timespec times[2] = {{at, 0}, {at, 0}};
    // A failed ASSERT leaves only this helper, and the calling test still goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, lock.c_str(), times, 0), 0);
  }
};

// Builds a task in memory without the store, for tests that write the card file by hand.
Task named(std::string id, std::string title, std::int64_t at = 1) {
  Task t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.created_at = t.updated_at = at;
  return t;
}

const char* kRow = R"({"id":"task_1","sequence_id":4,"title":"row task","description":"d","status":"todo",
  "state_id":"unstarted","priority":"urgent","reporter":"bob","assignee":null,"assignee_ids":[],"labels":["x"],
  "agent_assignee":null,"created_at":"2031-05-06T07:00:00+00:00","updated_at":"2031-05-06T07:00:00+00:00",
  "objective":"kept"})";

TEST(TaskRecords, ReadAndWriteTheCardFileForm) {
  struct Case {
    std::string text;
    std::string error;  // a part of the reader's error; empty: it reads
    std::string written = {};  // the compact form written back, when checked
  };
  // Left without braces so that each case can add keys after it, including a second `title` for
  // the duplicate check.
  const std::string base = R"("id":"T-1","title":"t","created_at":1,"updated_at":2)";
  // A field missing from the input is still written, with its default and in this fixed order.
  // Unknown keys follow after it sorted by name: `zeta` then `alpha` comes back as `alpha`,
  // `zeta`.
  const std::string defaults =
      R"("body":"","status":null,"priority":"","author":"","assignee":null,"claimed_by":null,"labels":[],)"
      R"("created_at":1,"updated_at":2,"comments":[],"linked_pr":null,"linked_branch":null,"sequence_id":0)";
  // A case with an error text must fail to read. One with neither an error nor a written form is
  // only checked by the round trip below.
  const std::vector<Case> cases = {
      {"{" + base + "}", "", R"({"id":"T-1","title":"t",)" + defaults + "}"},
      {"{" + base + R"(,"status":null})", "", R"({"id":"T-1","title":"t",)" + defaults + "}"},
      {"{" + base + R"(,"status":{"blocked":null}})", "", ""},
      {"{" + base + R"(,"status":"Done"})", "unknown variant `Done`"},
      {"{" + base + R"(,"status":{"blocked":1}})", "invalid type"},
      {"{" + base + R"(,"status":{"open":null,"done":null}})", "invalid type"},
      {"{" + base + R"(,"zeta":1,"alpha":{"k":[1]}})", "",
       R"({"id":"T-1","title":"t",)" + defaults + R"(,"alpha":{"k":[1]},"zeta":1})"},
      {R"({"id":"T-1","title":"t","updated_at":2})", "missing field `created_at`"},
      {"{" + base + R"(,"title":"again"})", "duplicate field `title`"},
      {"{" + base + R"(,"sequence_id":-1})", "invalid"},
      {R"({"id":"T-1","title":"t","created_at":1.5,"updated_at":2})", "invalid"},
      {"{" + base + R"(,"body":null})", "invalid type: null"},
      {"{" + base + R"(,"labels":["a",2]})", "invalid type"},
      {"{" + base + R"(,"comments":[{"author":"a","body":"b"}]})", "missing field `at`"},
      {"{" + base + R"(,"comments":[["a",5,"b"]]})", ""},
      {"[1]", "invalid type"},
      {R"("task")", "invalid type"},
      {"7", "invalid type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto task = read_task(c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(task);
      EXPECT_NE(task.error().message.find(c.error), std::string::npos) << task.error().message;
      // A failed read holds no task, so the checks below would have nothing to look at.
      continue;
    }
    ASSERT_TRUE(task) << task.error().message;
    if (!c.written.empty()) {
      EXPECT_EQ(json::dump(task_json(*task)), c.written);
    }
    // The pretty form is the one card files hold, so reading it back must lose nothing, unknown
    // keys included.
    auto again = read_task(json::dump_pretty(task_json(*task)));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *task);
  }
  // A status given as an object with one null member is accepted on reading but written back as
  // the plain word.
  auto blocked = read_task("{" + base + R"(,"status":{"blocked":null}})");
  EXPECT_EQ(task_json(*blocked)["status"], "blocked");
  // A comment may also be read from an array, by position: author, time, body. It is written back
  // as an object with named keys.
  auto with_comment = read_task("{" + base + R"(,"comments":[["a",5,"b"]]})");
  EXPECT_EQ(with_comment->comments, (std::vector<Comment>{{"a", 5, "b"}}));
  EXPECT_EQ(json::dump(task_json(*with_comment)["comments"]), R"([{"author":"a","at":5,"body":"b"}])");
}

TEST(TaskRecords, StatusWordsAsUsersTypeThem) {
  const std::vector<std::pair<std::string, std::optional<TaskStatus>>> cases = {
      {"open", TaskStatus::open},          {"OPEN", TaskStatus::open},
      {"wip", TaskStatus::in_progress},    {"In_Progress", TaskStatus::in_progress},
      {"in-progress", TaskStatus::in_progress}, {"blocked", TaskStatus::blocked},
      {"Done", TaskStatus::done},          {"DONE", TaskStatus::done},
      {"closed", TaskStatus::done},        {"Completed", TaskStatus::done},
      {"complete", TaskStatus::done},      {"canceled", TaskStatus::cancelled},
      {"CANCELLED", TaskStatus::cancelled}, {" done", std::nullopt},
      {"done ", std::nullopt},             {"in progress", std::nullopt},
      {"", std::nullopt},                  {"todo", std::nullopt},
  };
  for (const auto& [word, want] : cases) EXPECT_EQ(parse_status(word), want) << "'" << word << "'";
}

TEST(TaskStore, CreateMintsCardFiles) {
  Fixture f;
  Task a = f.created("a");
  Task b = f.created("b");
  EXPECT_NE(a.id, b.id);
  for (const Task& t : {a, b}) {
    // "T-" and eight lowercase hex digits make ten characters. The search below starts at index 2
    // to pass over the prefix.
    EXPECT_EQ(t.id.size(), 10u);
    EXPECT_EQ(t.id.rfind("T-", 0), 0u);
    EXPECT_EQ(t.id.find_first_not_of("0123456789abcdef", 2), std::string::npos) << t.id;
    EXPECT_EQ(t.status, TaskStatus::open);
    EXPECT_EQ(t.sequence_id, 0u);
    EXPECT_EQ(t.created_at, kT);
    EXPECT_EQ(t.updated_at, kT);
    const std::string text = zelk_test::read_text(f.tasks() / (t.id + ".json"));
    // The file must match the pretty form byte for byte, without a newline at the end.
    EXPECT_EQ(text, json::dump_pretty(task_json(t)));
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(f.store.get(t.id), t);
  }
}

TEST(TaskStore, IdsThatNameNoFileOfTheStoreNameNoTask) {
  Fixture f;
  // A readable task file outside the tasks directory: an id with a path in it must not reach a
  // file like this one.
  zelk_test::write_file(f.dir.path() / ".zelk" / "x.json", json::dump(task_json(named("T-x", "out"))));
  // The last id is given its length, 5, because a plain literal would end at the zero byte and
  // become "T-a".
  for (const std::string& id : std::vector<std::string>{"../x", "a/b", ".", "..", "", "T-\\x", std::string("T-a\0b", 5)}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(f.store.get(id));
    auto claimed = f.store.claim(id, "me");
    ASSERT_FALSE(claimed);
    // A malformed id gets the same answer as a well-formed one that has no task.
    EXPECT_EQ(claimed.error().message, "task " + id + " not found");
    EXPECT_FALSE(f.store.comment(id, "me", "hi"));
  }
  EXPECT_FALSE(stdfs::exists(f.tasks())) << "nothing was created for them";
}

TEST(TaskStore, CardIdsReadCardFilesAndOtherIdsReadRows) {
  Fixture f;
  f.rows(std::string("[") + kRow + "]");
  // The bare prefix is already enough to make an id a card id.
  const Task card = named("T-", "two characters");
  zelk_test::write_file(f.tasks() / "T-.json", json::dump(task_json(card)));
  // A well-formed card file under a row's id. It has no row in tasks.json, so get must find
  // nothing.
  zelk_test::write_file(f.tasks() / "task_2.json", json::dump(task_json(named("task_2", "stray"))));
  EXPECT_EQ(f.store.get("T-"), card);
  EXPECT_FALSE(f.store.get("task_2")) << "a row id never reads a card file";
  auto row = f.store.get("task_1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->title, "row task");
  EXPECT_EQ(row->body, "d");
  EXPECT_EQ(row->status, TaskStatus::open);
  EXPECT_EQ(row->priority, "critical");
  EXPECT_EQ(row->author, "bob");
  EXPECT_EQ(row->sequence_id, 4u);
  EXPECT_EQ(row->labels, (std::vector<std::string>{"x"}));
  // The row's unknown `objective` is not carried into the Task. It stays on the board only because
  // a change edits the row in place, as RowTasksChangeTheirRowOnly checks.
  EXPECT_TRUE(row->extra.empty());
}

TEST(TaskStore, ListsCardsAndRowsNewestFirst) {
  Fixture f;
  EXPECT_TRUE(f.store.list().empty()) << "no board yet";
  Task old_card = f.created("old card");
  f.now = kT + 100;
  Task new_card = f.created("new card");
  // Rows with an empty or missing id are left out, and so is the row that shares a card's id, even
  // though its time is the newest of all. 07:08:59 is kT + 50 and so falls between the two cards.
  // 07:08:09 is kT itself, a tie with the old card, which is listed first.
  f.rows(R"([{"id":"task_a","title":"row at 50","updated_at":"2031-05-06T07:08:59+00:00"},
             {"id":"","title":"no id"},{"title":"missing id"},
             {"id":")" + old_card.id + R"(","title":"row twin of a card","updated_at":"2031-05-06T09:00:00+00:00"},
             {"id":"task_b","title":"row at 0","updated_at":"2031-05-06T07:08:09+00:00"}])");
  std::vector<std::string> titles;
  for (const Task& t : f.store.list()) titles.push_back(t.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"new card", "row at 50", "old card", "row at 0"}));
}

TEST(TaskStore, ChangesOfOneTask) {
  Fixture f;
  Task t = f.created();
  // Moves the clock so that `updated_at` can be told apart from the creation time.
  f.now = kT + 60;
  auto claimed = f.store.claim(t.id, "claude");
  ASSERT_TRUE(claimed) << claimed.error().message;
  EXPECT_EQ(claimed->claimed_by, "claude");
  EXPECT_EQ(claimed->status, TaskStatus::in_progress);
  EXPECT_EQ(claimed->updated_at, kT + 60);
  EXPECT_TRUE(f.store.claim(t.id, "claude")) << "the holder claims again";
  auto refused = f.store.claim(t.id, "codex");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "task " + t.id + " already claimed by claude");
  EXPECT_EQ(f.store.get(t.id)->claimed_by, "claude");
  EXPECT_FALSE(stdfs::exists(f.tasks() / (t.id + ".lock"))) << "a refused change releases its lock";

  // Giving up a task in progress opens it again. The done task further down keeps its status when
  // it is unclaimed.
  auto released = f.store.unclaim(t.id);
  EXPECT_FALSE(released->claimed_by);
  EXPECT_EQ(released->status, TaskStatus::open);
  ASSERT_TRUE(f.store.set_status(t.id, TaskStatus::blocked));
  EXPECT_EQ(f.store.claim(t.id, "codex")->status, TaskStatus::blocked) << "a blocked task stays blocked";
  ASSERT_TRUE(f.store.set_status(t.id, TaskStatus::done));
  EXPECT_EQ(f.store.unclaim(t.id)->status, TaskStatus::done);

  EXPECT_EQ(f.store.assign(t.id, "bob")->assignee, "bob");
  // For assign, nullopt clears the assignee. For link just below, nullopt leaves that link as it
  // was, so two calls can set the pull request and the branch one after the other.
  EXPECT_FALSE(f.store.assign(t.id, std::nullopt)->assignee);
  ASSERT_TRUE(f.store.link(t.id, "#12", std::nullopt));
  auto linked = f.store.link(t.id, std::nullopt, "feat/x");
  EXPECT_EQ(linked->linked_pr, "#12");
  EXPECT_EQ(linked->linked_branch, "feat/x");

  f.now = kT + 120;
  auto commented = f.store.comment(t.id, "ada", "looks good");
  EXPECT_EQ(commented->comments, (std::vector<Comment>{{"ada", kT + 120, "looks good"}}));
  // The returned task has to equal what a new read of the file gives.
  EXPECT_EQ(f.store.get(t.id), *commented);
  EXPECT_FALSE(stdfs::exists(f.tasks() / (t.id + ".lock")));
  auto missing = f.store.set_status("T-00000000", TaskStatus::done);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "task T-00000000 not found");
}

TEST(TaskStore, RowTasksChangeTheirRowOnly) {
  Fixture f;
  // The second row has no `status` key, only a `state_id`, so its blocked state can be read from
  // nowhere else.
  f.rows(std::string("[") + kRow + R"(,{"id":"task_2","title":"blocked row","state_id":"blocked","priority":"low"}])");
  auto claimed = f.store.claim("task_1", "claude");
  ASSERT_TRUE(claimed) << claimed.error().message;
  // Looks at the raw row, since reading through the store would hide the row's own words. The
  // claim changes both `status` and `state_id`, while keys it has no reason to touch keep their
  // values.
  Json row = f.row(0);
  EXPECT_EQ(row["agent_assignee"], "claude");
  EXPECT_EQ(row["status"], "in_progress");
  EXPECT_EQ(row["state_id"], "started");
  EXPECT_EQ(row["priority"], "urgent") << "critical is written back as the row's word";
  EXPECT_EQ(row["reporter"], "bob");
  EXPECT_EQ(row["objective"], "kept");
  EXPECT_EQ(row["created_at"], "2031-05-06T07:00:00+00:00");
  EXPECT_EQ(row["sequence_id"], 4);

  auto branch = f.store.link("task_1", "not a url", "feat/x");
  // The returned task carries the branch although the row cannot store it, so a caller must read
  // again to learn what was kept.
  EXPECT_EQ(branch->linked_branch, "feat/x") << "returned as changed";
  EXPECT_FALSE(f.store.get("task_1")->linked_branch) << "rows hold no branch";
  EXPECT_FALSE(f.store.get("task_1")->linked_pr) << "only a pull-request URL reaches the row";
  ASSERT_TRUE(f.store.link("task_1", "https://github.com/o/r/pull/7", std::nullopt));
  // The row holds the pull request as an object with its number, 7 from the end of the URL, and
  // the store reads it back as the URL.
  EXPECT_EQ(f.row(0)["linked_pr"]["number"], 7);
  EXPECT_EQ(f.store.get("task_1")->linked_pr, "https://github.com/o/r/pull/7");

  ASSERT_TRUE(f.store.assign("task_2", "eve"));
  EXPECT_EQ(f.store.get("task_2")->status, TaskStatus::blocked) << "kept through the row's state_id";
  EXPECT_EQ(f.row(1)["state_id"], "blocked");
  // The assignee also goes into the row's list of ids.
  EXPECT_EQ(f.row(1)["assignee_ids"], Json::array({"eve"}));
}

TEST(TaskStore, RowCommentsGoToTheCommentFile) {
  Fixture f;
  f.rows(std::string("[") + kRow + "]");
  const stdfs::path file = f.tasks() / "task_comments.json";
  auto done = f.store.comment("task_1", "ada", "first");
  ASSERT_TRUE(done) << done.error().message;
  Json doc = *json::parse(zelk_test::read_text(file));
  ASSERT_EQ(doc["comments"].size(), 1u);
  const Json& entry = doc["comments"][0];
  // Gathered in file order, so the comparison checks the order of the keys as well as their names.
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "task_id", "parent_comment_id", "author_handle", "body",
                                            "created_at", "updated_at"}));
  EXPECT_EQ(entry["id"].get<std::string>().rfind("cmt_", 0), 0u);
  EXPECT_EQ(entry["task_id"], "task_1");
  EXPECT_TRUE(entry["parent_comment_id"].is_null());
  EXPECT_EQ(entry["created_at"], "2031-05-06T07:08:09+00:00");
  EXPECT_EQ(entry["updated_at"], entry["created_at"]);

  // Other keys of the file stay; the desktop's entries too.
  zelk_test::write_file(file, R"({"version":3,"comments":[{"task_id":"task_1","body":"by hand",
      "created_at":"2031-05-06T07:00:00Z"},{"task_id":"task_1","author_handle":"eve","body":"no time"},
      {"task_id":"other","author_handle":"x","body":"elsewhere","created_at":"2031-05-06T06:00:00Z"}]})");
  f.now = kT + 30;
  ASSERT_TRUE(f.store.comment("task_1", "ada", "second"));
  doc = *json::parse(zelk_test::read_text(file));
  EXPECT_EQ(doc["version"], 3);
  // Three entries written by hand and the new one. Incomplete entries are kept in the file too.
  EXPECT_EQ(doc["comments"].size(), 4u);
  // Sorted by time: an entry without `created_at` counts as 0 and comes first. One without an
  // author reads as "unknown". 07:00:00 is 8 min 9 s before kT, hence kT - 489.
  EXPECT_EQ(f.store.comments("task_1"),
            (std::vector<Comment>{{"eve", 0, "no time"}, {"unknown", kT - 489, "by hand"}, {"ada", kT + 30, "second"}}));
  // No row is called "other", yet its comments are found, as they are looked up by `task_id`
  // alone. 06:00:00 is 4089 s before kT.
  EXPECT_EQ(f.store.comments("other"), (std::vector<Comment>{{"x", kT - 4089, "elsewhere"}}))
      << "entries of a task that exists nowhere";
}

TEST(TaskStore, ACommentFileThatIsNoObjectOfCommentsIsNeverReplaced) {
  // Broken JSON, an array where the object should be, and a `comments` that is no array. In each
  // case adding an entry would mean throwing away what someone else wrote.
  for (std::string content : {"not json {", R"([{"task_id":"task_1","body":"desktop"}])", R"({"comments":{}})"}) {
    SCOPED_TRACE(content);
    // Made inside the loop, so each content starts with a directory of its own.
    Fixture f;
    f.rows(std::string("[") + kRow + "]");
    const stdfs::path file = f.tasks() / "task_comments.json";
    zelk_test::write_file(file, content);
    auto done = f.store.comment("task_1", "ada", "lost?");
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message.find(file.string()), std::string::npos) << done.error().message;
    EXPECT_EQ(zelk_test::read_text(file), content);
    // The row's time has to stay as well: a refused comment must not leave the task marked as
    // updated.
    EXPECT_EQ(f.row(0)["updated_at"], "2031-05-06T07:00:00+00:00") << "the task is not changed either";
  }
}

TEST(TaskStore, SavingARowThatWasRemovedFails) {
  Fixture f;
  f.rows(std::string("[") + kRow + "]");
  // A copy taken before the row goes away. Saving it must fail rather than bring the removed row
  // back.
  auto task = f.store.get("task_1");
  f.rows("[]");
  auto saved = f.store.save(*task);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "task task_1 not found");
  EXPECT_EQ(saved.error().reason, zelk::Reason::not_found);
}

TEST(TaskStore, StaleLocksAreBrokenAndFreshOrFutureOnesWaitedFor) {
  Fixture f;
  Task t = f.created();
  // Three seconds is past the 2 s limit, so the claim removes this lock, goes through, and leaves
  // no lock of its own behind.
  f.lock_file_at(t.id, kT - 3);  // left by a writer that died 3 s ago
  auto through = f.store.claim(t.id, "claude");
  ASSERT_TRUE(through) << through.error().message;
  EXPECT_FALSE(stdfs::exists(f.tasks() / (t.id + ".lock")));

  // One second old is under the limit. A lock stamped an hour ahead is not stale either, so the
  // change waits for it like for any held lock and then times out.
  for (std::int64_t at : {kT - 1, kT + 3600}) {
    SCOPED_TRACE(at);
    f.lock_file_at(t.id, at);  // held now, or stamped in the future
    auto held = f.store.unclaim(t.id);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().message, "task " + t.id + " is locked by another writer");
    EXPECT_EQ(held.error().reason, zelk::Reason::timed_out);
    EXPECT_TRUE(stdfs::exists(f.tasks() / (t.id + ".lock"))) << "someone else's lock stays";
    // The earlier claim still stands, so the timed-out unclaim wrote nothing.
    EXPECT_EQ(f.store.get(t.id)->claimed_by, "claude");
  }
  // A directory where the lock would be can never be removed: the wait still ends.
  stdfs::remove(f.tasks() / (t.id + ".lock"));
  // The directory gets the machine's real time, not one set by lock_file_at. While the real date
  // is before kT it looks stale, which makes this a different case from the fresh locks above.
  stdfs::create_directory(f.tasks() / (t.id + ".lock"));
  EXPECT_EQ(f.store.unclaim(t.id).error().reason, zelk::Reason::timed_out);
}

}  // namespace
}  // namespace zelk::board
