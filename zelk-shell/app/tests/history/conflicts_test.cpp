/*
 * Exercises the conflict store, .zelk/conflicts.jsonl, with one JSON record a line. Recording adds
 * an open conflict, listing returns the valid records in file order, and resolving rewrites the
 * file with the outcome added to one record. A conflict stays open until resolved_at is set, and
 * while open it is not recorded again. The page and the merge driver both write this file, so the
 * tests compare its exact text, run both writers at once and put damaged or misplaced files in its
 * way.
 */
#include "cmd_conflicts/conflicts.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "history/history_support.hpp"
#include "work/merge_driver/conflict_rows.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell {
namespace {

namespace cf = conflicts;

class Conflicts : public HistoryCommands {};

// A line of the file in the writers' shared layout.
std::string stored(std::string_view id, std::string_view identifier, std::string_view extra = "") {
  // Doubled braces print as single ones. The extra text lands right after opened_at, so it must
  // bring its own leading comma.
  return fmt::format(
      R"({{"id":"{}","file":"f","identifier":"{}","base_hash":"h","ours":"o","theirs":"t","ours_agent":"a","theirs_agent":"b","opened_at":5{}}})",
      id, identifier, extra);
}

TEST_F(Conflicts, ListingAMissingFileAnswersEmptyAndCreatesNothing) {
  EXPECT_EQ(ok("zelk_conflicts_list", {{"repoRoot", root()}}), Json::array());
  EXPECT_FALSE(stdfs::exists(dir.path() / ".zelk"));
  EXPECT_EQ(err("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", {{"conflict_id", "x"}, {"strategy", "ours"}}}}),
            "no conflict with id x");
  // Neither a list nor a failed resolve may leave a folder behind in a repository that has no
  // conflicts.
  EXPECT_FALSE(stdfs::exists(dir.path() / ".zelk"));
}

// Blank lines, CRLF ends, broken JSON, a line lacking a required key, a key
// given twice, an unknown key: only the valid records list, in order, and a
// rewrite keeps every line it could not read as it was.
TEST_F(Conflicts, UnreadableLinesAreSkippedWhenListedAndKeptWhenRewritten) {
  // Everything but opened_at is there, so this one absent key makes the record invalid.
  const std::string missing = R"({"id":"m","file":"f","identifier":"x","base_hash":"h","ours":"o","theirs":"t","ours_agent":"a","theirs_agent":"b"})";
  // The two ids differ. The line is rejected as a whole; neither value is picked.
  const std::string twice = R"({"id":"d","id":"d2","file":"f","identifier":"x","base_hash":"h","ours":"o","theirs":"t","ours_agent":"a","theirs_agent":"b","opened_at":1})";
  const std::string unknown = stored("u", "third", R"(,"colour":"red")");
  spit(store(), stored("one", "first") + "\r\n\n   \n{not json\n" + missing + "\n" + twice + "\r\n" + stored("two", "second") +
                    "\n" + unknown + "\n");
  const Json listed = ok("zelk_conflicts_list", {{"repoRoot", root()}});
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["id"], "one");
  EXPECT_EQ(listed[1]["id"], "two");
  EXPECT_EQ(listed[2]["id"], "u");
  // The unknown key is left out of the answer but stays in the file, as the comparison at the end
  // shows.
  EXPECT_FALSE(listed[2].contains("colour"));
  // Fields without a value are left out, not sent as null.
  EXPECT_FALSE(listed[0].contains("resolved_at"));

  const Json resolved =
      ok("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", {{"conflict_id", "two"}, {"strategy", "theirs"}}}});
  // The body is the stored text of the chosen side, here "t" for theirs.
  EXPECT_EQ(resolved["resolution_body"], "t");
  EXPECT_EQ(resolved["resolved_at"], 1700000000);
  EXPECT_FALSE(resolved.contains("resolved_in_commit"));
  const std::string line_two =
      R"({"id":"two","file":"f","identifier":"second","base_hash":"h","ours":"o","theirs":"t","ours_agent":"a","theirs_agent":"b","opened_at":5,"resolved_at":1700000000,"resolution_body":"t"})";
  // Blank lines are dropped and CRLF ends become LF. All other lines keep their place and text,
  // and only the resolved record gains fields, after opened_at.
  EXPECT_EQ(slurp(store()),
            stored("one", "first") + "\n{not json\n" + missing + "\n" + twice + "\n" + line_two + "\n" + unknown + "\n");
}

TEST_F(Conflicts, AnOpenNodeIsRecordedOnceAndOpensAgainOnlyAfterItsResolution) {
  const Json first = open("parse");
  EXPECT_EQ(first["opened_at"], 1700000000);
  EXPECT_EQ(first["id"].get<std::string>().size(), 36u);
  const std::string before = slurp(store());
  // Moves the clock so that a newly made record would show another opened_at than the first.
  clock_secs += 100;
  // Different text does not make a new conflict while the node is open with the same base: the
  // first record comes back and the file stays as it was.
  EXPECT_EQ(open("parse", "b1", "other text"), first);
  EXPECT_EQ(slurp(store()), before);
  EXPECT_NE(open("parse", "b2")["id"], first["id"]);  // another base is another conflict

  // The array form goes by position: id, strategy, custom body, commit.
  ok("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", {first["id"], "ours", nullptr, "abc123"}}});
  const Json again = open("parse");
  EXPECT_NE(again["id"], first["id"]);
  EXPECT_EQ(again["opened_at"], 1700000100);
  const Json all = ok("zelk_conflicts_list", {{"repoRoot", root()}});
  // The three are the resolved first record, the one with base b2 and the reopened one.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["resolved_in_commit"], "abc123");
  EXPECT_EQ(all[0]["resolution_body"], "o");
}

TEST_F(Conflicts, ResolutionFollowsTheStrategyExactly) {
  const std::string id = open("n")["id"];
  const Json before = ok("zelk_conflicts_list", {{"repoRoot", root()}});
  struct Case {
    Json args;
    std::string error;
  };
  // Strategy names are matched with their case, a null custom_body counts as missing, and an id
  // must match in full. None of these failures may change the list.
  const Case cases[] = {
      {{{"conflict_id", id}, {"strategy", "Ours"}}, "unknown strategy Ours"},
      {{{"conflict_id", id}, {"strategy", "custom"}}, "custom strategy requires custom_body"},
      {{{"conflict_id", id}, {"strategy", "custom"}, {"custom_body", nullptr}}, "custom strategy requires custom_body"},
      {{{"conflict_id", id + "x"}, {"strategy", "ours"}}, "no conflict with id " + id + "x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(err("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", c.args}}), c.error) << c.args.dump();
  EXPECT_EQ(ok("zelk_conflicts_list", {{"repoRoot", root()}}), before);

  // An empty custom body is a valid answer, for instance when the node is to be deleted; only a
  // missing or null one is refused.
  const Json done = ok("zelk_conflicts_resolve",
                       {{"repoRoot", root()}, {"args", {{"conflict_id", id}, {"strategy", "custom"}, {"custom_body", ""}}}});
  EXPECT_EQ(done["resolution_body"], "");
  // Whether the conflict is still open is checked before the strategy, so even an unknown strategy
  // gets this error.
  EXPECT_EQ(err("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", {{"conflict_id", id}, {"strategy", "bogus"}}}}),
            "conflict already resolved");
}

TEST_F(Conflicts, BadArgumentsFailBeforeAnyFileIsTouched) {
  const Json bad[] = {
      Json::array({"f", "i", "h", "o", "t", "a"}),                     // six of seven
      Json::array({"f", "i", "h", "o", "t", "a", "b", "extra"}),       // eight
      {{"file", "f"}, {"identifier", "i"}},                            // keys missing
      {{"file", 1}, {"identifier", "i"}, {"base_hash", "h"}, {"ours", "o"}, {"theirs", "t"}, {"ours_agent", "a"},
       {"theirs_agent", "b"}},
      "f",
  };
  for (const Json& args : bad) {
    const std::string e = err("zelk_conflicts_record", {{"repoRoot", root()}, {"args", args}});
    EXPECT_TRUE(e.starts_with("invalid args `args` for command `zelk_conflicts_record`")) << e;
  }
  // By position nothing may be left out, not even the optional commit at the end; the form with
  // names may omit it.
  EXPECT_TRUE(err("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", Json::array({"id", "ours", nullptr})}})
                  .starts_with("invalid args `args`"));
  EXPECT_TRUE(err("zelk_conflicts_list", Json::object()).starts_with("invalid args `repoRoot`"));
  EXPECT_FALSE(stdfs::exists(dir.path() / ".zelk"));
  // The array form in order is accepted.
  const Json made = ok("zelk_conflicts_record",
                       {{"repoRoot", root()}, {"args", Json::array({"f", "i", "h", "o", "t", "a", "b"})}});
  EXPECT_EQ(made["theirs_agent"], "b");
}

// The page and zelk's merge driver write the file at the same time: every
// record of both survives, and the rewrite of a resolution loses none.
TEST_F(Conflicts, ConcurrentWritersOfBothProgramsLoseNoRecord) {
  constexpr int kEach = 40;
  const std::string first = open("seed")["id"];
  // Each thread uses its own file name and numbered identifiers, so no record is taken for a
  // repeat of another and every call must add one.
  std::thread driver([&] {
    for (int i = 0; i < kEach; ++i) {
      zelk::conflict_rows::Row row{"g", fmt::format("driver{}", i), "h", "o", "t", "a", "b"};
      auto done = zelk::conflict_rows::record_conflict(dir.path(), row, 7);
      ASSERT_TRUE(done && *done);
    }
  });
  std::thread page([&] {
    for (int i = 0; i < kEach; ++i) {
      cf::RecordConflictArgs args{"f", fmt::format("page{}", i), "h", "o", "t", "a", "b"};
      auto made = cf::record(dir.path(), args, 9);
      ASSERT_TRUE(made && made->created);
      // Each resolution rewrites the whole file while the driver appends.
      ASSERT_TRUE(cf::resolve(dir.path(), {made->node.id, "ours", std::nullopt, std::nullopt}, 10));
    }
  });
  // Both writers must be done before the read, or the count would depend on timing.
  driver.join();
  page.join();
  auto all = cf::read_all(dir.path());
  ASSERT_TRUE(all);
  // 40 records from each thread and the seed make 81.
  EXPECT_EQ(all->size(), static_cast<std::size_t>(2 * kEach + 1));
  std::set<std::string> ids;
  for (const auto& n : *all) ids.insert(n.identifier);
  // The count alone could hide a lost record behind a doubled one; distinct identifiers rule that
  // out.
  EXPECT_EQ(ids.size(), all->size());
  // The seed was written before the threads started. Additions go to the end and rewrites keep the
  // order, so it is still first.
  EXPECT_EQ(all->front().id, first);
}

TEST_F(Conflicts, ARewriteKeepsTheFileModeAndAnUnendedLastLine) {
  // The last line has no newline. Without one added first, the next record would join it and both
  // would become unreadable.
  const std::string unended = stored("tail", "last");
  spit(store(), unended);
  // The mode is narrowed before the rewrite, since a file put in its place could otherwise end up
  // with default permissions.
  ASSERT_EQ(::chmod(store().c_str(), 0600), 0);
  const std::string id = open("fresh")["id"];
  const std::string text = slurp(store());
  EXPECT_TRUE(text.starts_with(unended + "\n")) << text;
  EXPECT_EQ(ok("zelk_conflicts_list", {{"repoRoot", root()}}).size(), 2u);
  ok("zelk_conflicts_resolve", {{"repoRoot", root()}, {"args", {{"conflict_id", "tail"}, {"strategy", "ours"}}}});
  struct stat st {};
  ASSERT_EQ(::stat(store().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A finished rewrite must leave no temporary file beside the store.
  for (const auto& e : stdfs::directory_iterator(dir.path() / ".zelk"))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

// A FIFO in place of the file, a `.zelk` that links out of the repository,
// a file that is not UTF-8: a clear error, no hang, nothing outside changed.
TEST_F(Conflicts, HostileFilesFailClearlyAndChangeNothingOutside) {
  // Declared outside the blocks so that it outlives each repository and can be inspected after the
  // calls.
  zelk_test::TempDir outside;
  {
    zelk_test::TempDir repo;
    stdfs::create_directories(repo / ".zelk");
    // A plain open of a FIFO would wait for the other end, so both calls have to fail without
    // blocking.
    ASSERT_EQ(::mkfifo((repo / ".zelk" / "conflicts.jsonl").c_str(), 0600), 0);
    auto read = cf::read_all(repo.path());
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("read conflicts: ")) << read.error();
    EXPECT_FALSE(cf::record(repo.path(), {"f", "i", "h", "o", "t", "a", "b"}, 1));
  }
  {
    zelk_test::TempDir repo;
    // The target holds a valid, open record, so the calls below can fail only because of the link,
    // not because of the content.
    spit(outside / "conflicts.jsonl", stored("out", "x") + "\n");
    stdfs::create_directory_symlink(outside.path(), repo / ".zelk");
    EXPECT_FALSE(cf::read_all(repo.path()));
    EXPECT_FALSE(cf::record(repo.path(), {"f", "i", "h", "o", "t", "a", "b"}, 1));
    EXPECT_FALSE(cf::resolve(repo.path(), {"out", "ours", std::nullopt, std::nullopt}, 1));
    EXPECT_EQ(slurp(outside / "conflicts.jsonl"), stored("out", "x") + "\n");
    // The lock file would lie beside the store, so the link must be refused before the lock is
    // taken.
    EXPECT_FALSE(stdfs::exists(outside / ".conflicts.jsonl.lock"));
  }
  {
    zelk_test::TempDir repo;
    // The byte 0xFF cannot occur in UTF-8. Broken JSON costs only its own line, but this fails the
    // whole read.
    spit(repo / ".zelk" / "conflicts.jsonl", stored("bad\xff", "x") + "\n");
    auto read = cf::read_all(repo.path());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "read conflicts: stream did not contain valid UTF-8");
  }
}

}  // namespace
}  // namespace zelk_shell
