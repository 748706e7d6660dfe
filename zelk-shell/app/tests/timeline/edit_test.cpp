// Merging, splitting and attributing intents, and the coverage of dirty
// paths: the log as the page leaves it, what the operation log says, and
// rows that other writers add meanwhile.

#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "timeline/timeline_support.hpp"
#include "zelk_intent_log/log_file.hpp"

namespace zelk_shell {
namespace {

// These tests write a raw intent log, run one edit command through the dispatcher, then compare
// the rewritten log and the operation log with exact expected rows. An intent is addressed by its
// timestamp, so the seeded times decide which row an edit hits, and some are repeated on purpose.
// Successful edits return the timestamp of the resulting intent and leave an operation entry with
// the data needed to undo them; the refused edits checked here must leave the log's bytes
// unchanged. The last two tests cover appends that run during edits, and a coverage query that
// compares intent times with the last commit.
class IntentEdits : public Timeline {
 protected:
  // Replaces the whole log, so a later call inside a test starts a new scenario. The operation log
  // is a separate file and keeps its earlier entries.
  void write_log(const std::string& text) const { spit(log(), text); }
  std::vector<Json> ops() const { return rows_of(op_log()); }
};

// The seed mixes the two rows to merge with a line that is not JSON, a blank line and a second row
// at timestamp 200, so that one merge shows what becomes of each.
TEST_F(IntentEdits, MergeFoldsTheOlderIntoTheNewerAndKeepsEveryOtherLine) {
  write_log(
      R"({"timestamp":100,"agent_id":"a","intent":"first","changeset":{"files":[{"path":"x.rs","status":"A"},{"path":"y.rs","status":"M","note":"n"}],"block_id":"b1"}})"
      "\n"
      "not json at all\n"
      "\n"
      R"({"timestamp":200,"intent":"second","zz":1,"agent_id":"b","changeset":{"files":[{"path":"y.rs","status":"D"},{"bad":true},{"path":"z.rs"}],"source":"page","extra":1}})"
      "\n"
      R"({"timestamp":200,"intent":"same second, untouched","agent_id":"c"})"
      "\n");
  // Two rows carry 200; the first in file order is the one merged into, and the other must come
  // through with its own text.
  EXPECT_EQ(ok("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", 100}, {"intentTsB", 200}}), Json(200));
  const auto lines = log_lines();
  // Five lines go in and three come out: the row at 100 is folded away and the blank line is
  // dropped, while the unparsable line keeps its place and its bytes.
  ASSERT_EQ(lines.size(), 3u) << slurp(log());
  EXPECT_EQ(lines[0], "not json at all");
  // The newer row, keys sorted; its files first, then the older row's new
  // paths; an element that is no file record is kept as it was.
  EXPECT_EQ(lines[1],
            R"({"agent_id":"b","changeset":{"captured_at":200,"files":[{"additions":null,"deletions":null,"path":"y.rs","status":"D"},{"bad":true},{"additions":null,"deletions":null,"path":"z.rs","status":""},{"additions":null,"deletions":null,"path":"x.rs","status":"A"}],"source":"merge"},"intent":"second\nfirst","timestamp":200,"zz":1})");
  // The untouched row keeps its values but not its spelling: it is written back with sorted keys,
  // so `agent_id` now precedes `intent`. Comparing it with the seeded text would fail.
  EXPECT_EQ(lines[2], R"({"agent_id":"c","intent":"same second, untouched","timestamp":200})");

  const auto entries = ops();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["kind"], "intent_merge");
  EXPECT_EQ(entries[0]["summary"], "Merged intent #100 into #200");
  EXPECT_EQ(entries[0]["agent_id"], "zelk-shell");
  EXPECT_EQ(entries[0]["ts"], clock_secs);
  // The key has to be present with a null value. An entry starts out as not undone.
  EXPECT_EQ(entries[0]["undone_at"], nullptr);
  EXPECT_EQ(entries[0]["undo_payload"]["kept_ts"], 200);
  // The undo data holds the kept row's text and files from before the merge, plus the whole
  // dropped row. The three files are `y.rs`, the element without a path and `z.rs`; the `x.rs`
  // taken from the older row must not be among them.
  EXPECT_EQ(entries[0]["undo_payload"]["kept_text_pre"], "second");
  EXPECT_EQ(entries[0]["undo_payload"]["dropped_row"]["intent"], "first");
  EXPECT_EQ(entries[0]["undo_payload"]["kept_files_pre"].size(), 3u);
}

TEST_F(IntentEdits, MergeWithoutTextsOrChangesetsAndRefusals) {
  write_log(R"({"timestamp":5,"agent_id":"a"})" "\n" R"({"timestamp":9,"intent":"  keep me  "})" "\n");
  // The arguments come newest first here, yet the result is again the larger timestamp: age
  // decides which row survives, not argument order.
  EXPECT_EQ(ok("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", 9}, {"intentTsB", 5}}), Json(9));
  ASSERT_EQ(log_rows().size(), 1u);
  // The older row has no intent text, so nothing is joined on: the kept text is trimmed and gets
  // no trailing newline.
  EXPECT_EQ(log_rows()[0]["intent"], "keep me");
  // Neither row had a changeset; the merge still writes one with an empty file list, stamped with
  // the kept timestamp.
  EXPECT_EQ(log_rows()[0]["changeset"], Json::parse(R"({"captured_at":9,"files":[],"source":"merge"})"));

  // Only the row at 9 is left after the merge above, which is why 7 and 3 are unknown in the cases
  // below, and 5 would be as well.
  const std::string before = slurp(log());
  struct Case {
    Json body;
    std::string error;
  };
  for (const Case& c : {Case{{{"repoRoot", root()}, {"intentTsA", 9}, {"intentTsB", 7}}, "no intent at ts 7"},
                        Case{{{"repoRoot", root()}, {"intentTsA", 3}, {"intentTsB", 9}}, "no intent at ts 3"},
                        Case{{{"repoRoot", root()}, {"intentTsA", 9}, {"intentTsB", 9}}, "cannot merge intent #9 with itself"},
                        Case{{{"repoRoot", (dir.path() / "nowhere").string()}, {"intentTsA", 9}, {"intentTsB", 5}},
                             "intent_log.jsonl missing"}})
    EXPECT_EQ(err("zelk_intent_merge", c.body), c.error);
  EXPECT_EQ(slurp(log()), before);
  // The single entry is from the successful merge; a refused one adds nothing to the operation
  // log.
  EXPECT_EQ(ops().size(), 1u);
  // A timestamp given as text or a negative number is the page's fault.
  EXPECT_TRUE(err("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", -1}, {"intentTsB", 9}})
                  .starts_with("invalid args `intentTsA` for command `zelk_intent_merge`"));
}

// File `b` is named in both lists and `not-there` is in no changeset, so the split shows how
// overlapping and unknown paths are handled.
TEST_F(IntentEdits, SplitMovesChosenFilesToANewIntent) {
  write_log(
      R"({"timestamp":1700000000,"agent_id":"ag","intent_type":"BugFix","intent":"fix","changeset":{"files":[{"path":"a"},{"path":"b","status":"M","symbols":[{"identifier":"f"}]},{"path":"c"}],"block_id":"blk"}})"
      "\n");
  // The intent is of this very second: the new one is one second later.
  EXPECT_EQ(ok("zelk_intent_split", {{"repoRoot", root()},
                                     {"intentTs", 1700000000},
                                     {"keepFiles", {"a", "b"}},
                                     {"moveFiles", {"b", "c", "not-there"}},
                                     {"newIntent", "  part two \n"}}),
            Json(1700000001));
  const auto rows = log_rows();
  // The lists are applied independently: `b` stays in the original and is also copied to the new
  // intent, `c` only moves, and `not-there` is ignored without an error.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["changeset"]["block_id"], "blk");
  ASSERT_EQ(rows[0]["changeset"]["files"].size(), 2u);
  EXPECT_EQ(rows[0]["changeset"]["files"][1]["symbols"][0]["identifier"], "f");
  // The new row takes over the agent and intent type, and its text is trimmed. `block_id` stays
  // behind with the original, and fields missing from a file or symbol are filled in, such as the
  // empty `kind` and `change` of `f`.
  EXPECT_EQ(rows[1], Json::parse(R"({"agent_id":"ag","changeset":{"captured_at":1700000001,"files":[
      {"additions":null,"deletions":null,"path":"b","status":"M","symbols":[{"change":"","identifier":"f","kind":""}]},
      {"additions":null,"deletions":null,"path":"c","status":""}],"source":"split"},
      "intent":"part two","intent_type":"BugFix","timestamp":1700000001})"));
  const auto entry = rows_of(op_log()).at(0);
  EXPECT_EQ(entry["summary"], "Split intent #1700000000 \u2192 #1700000001");
  // Undo data keeps all three files from before the split, since the original row now lists only
  // two.
  EXPECT_EQ(entry["undo_payload"]["original_files"].size(), 3u);

  // An older intent splits at the clock's second; a list element that is no
  // file record fails the split and changes nothing.
  write_log(R"({"timestamp":10,"intent":"x","changeset":{"files":[{"path":"a"}]}})" "\n"
            R"({"timestamp":11,"intent":"y","changeset":{"files":[{"nopath":1}]}})" "\n");
  EXPECT_EQ(ok("zelk_intent_split", {{"repoRoot", root()}, {"intentTs", 10}, {"keepFiles", Json::array()},
                                     {"moveFiles", {"a"}}, {"newIntent", ""}}),
            Json(clock_secs));
  // With nothing to keep, the original row stays in the log with an empty file list.
  EXPECT_EQ(log_rows()[0]["changeset"]["files"], Json::array());
  // The new row is at index 2, behind the unrelated row at 11, so splits append at the end. The
  // source row names no agent, and the shell's own name is used instead.
  EXPECT_EQ(log_rows()[2]["agent_id"], "zelk-shell");
  const std::string before = slurp(log());
  // Both path lists are empty, so the failure comes from reading the row's stored files and not
  // from the request.
  EXPECT_TRUE(err("zelk_intent_split", {{"repoRoot", root()}, {"intentTs", 11}, {"keepFiles", Json::array()},
                                        {"moveFiles", Json::array()}, {"newIntent", "n"}})
                  .starts_with("parse files: missing field `path`"));
  EXPECT_EQ(slurp(log()), before);
}

TEST_F(IntentEdits, AttributeAddsPathsToTheNamedOrNewestIntent) {
  write_log(R"({"timestamp":30,"intent":"newest, first of two"})" "\n"
            R"({"timestamp":10,"intent":"old","changeset":{"files":[{"path":"k"}],"source":"page"}})" "\n"
            R"({"timestamp":30,"intent":"newest, last of two"})" "\n");
  // No timestamp is given, so the newest intent is chosen. Two rows share 30, and the later one in
  // the file wins, whereas the merge above took the first of its equal timestamps.
  EXPECT_EQ(ok("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {"p", "q", "p"}}}), Json(30));
  auto rows = log_rows();
  EXPECT_FALSE(rows[0].contains("changeset"));
  // The repeated `p` is stored once. A path added this way gets status `M`, and a row without a
  // changeset gets one whose source is `agent_prompt`.
  EXPECT_EQ(rows[2]["changeset"], Json::parse(R"({"files":[{"additions":null,"deletions":null,"path":"p","status":"M"},
      {"additions":null,"deletions":null,"path":"q","status":"M"}],"source":"agent_prompt"})"));
  // `k` is already listed and only `n` is added, which gives two files. An existing non-empty
  // source is kept.
  EXPECT_EQ(ok("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {"k", "n"}}, {"intentTs", 10}}), Json(10));
  rows = log_rows();
  EXPECT_EQ(rows[1]["changeset"]["source"], "page");
  EXPECT_EQ(rows[1]["changeset"]["files"].size(), 2u);
  const auto entries = rows_of(op_log());
  ASSERT_EQ(entries.size(), 2u);
  // The summary and undo data reflect the request as it was sent: three paths including the
  // duplicate, although two were added.
  EXPECT_EQ(entries[0]["summary"], "Attributed 3 path(s) to intent #30");
  EXPECT_EQ(entries[0]["undo_payload"]["file_paths"], Json::parse(R"(["p","q","p"])"));

  // Elements that are no file records stay; their paths are not known.
  write_log(R"({"timestamp":1,"intent":"x","changeset":{"files":[{"path":"a"},{"oops":1}],"source":""}})" "\n");
  EXPECT_EQ(ok("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {"a", "b"}}}), Json(1));
  EXPECT_EQ(log_rows()[0]["changeset"]["files"],
            Json::parse(R"([{"path":"a"},{"oops":1},{"additions":null,"deletions":null,"path":"b","status":"M"}])"));
  // An empty source counts as none and is replaced, unlike `page` above.
  EXPECT_EQ(log_rows()[0]["changeset"]["source"], "agent_prompt");

  EXPECT_EQ(err("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", Json::array()}}), "file_paths is empty");
  // The log exists but no line in it parses, which has its own error and must not cause a rewrite.
  write_log("\nnot json\n");
  EXPECT_EQ(err("zelk_intent_attribute", {{"repoRoot", root()}, {"filePaths", {"a"}}}), "intent log has no rows");
  EXPECT_EQ(slurp(log()), "\nnot json\n");
}

// Rows that other writers append while merges and splits rewrite the log
// are all still there afterwards, and every edit took effect.
TEST_F(IntentEdits, RowsAppendedDuringEditsSurviveThem) {
  std::string text;
  // Doubled braces are literal braces to fmt, so the first line reads
  // {"timestamp":1,"intent":"r1"}.
  for (int i = 1; i <= 40; ++i) text += fmt::format(R"({{"timestamp":{},"intent":"r{}"}})" "\n", i, i);
  write_log(text);
  // The appender writes through the log library while the main thread edits the same file. Its
  // timestamps start at 5000, clear of the 1 to 40 that the edits look up. A failed ASSERT inside
  // the lambda ends only the lambda, but still fails the test.
  std::thread appender([&] {
    for (int i = 0; i < 300; ++i)
      ASSERT_TRUE(zelk_intent_log::append(dir.path(), Json{{"timestamp", 5000 + i}, {"intent", fmt::format("late {}", i)}}));
  });
  // Ten merges over the pairs (1,2), (3,4) up to (19,20), each removing one row.
  for (int i = 1; i <= 20; i += 2)
    EXPECT_EQ(ok("zelk_intent_merge", {{"repoRoot", root()}, {"intentTsA", i}, {"intentTsB", i + 1}}), Json(i + 1));
  for (int i = 21; i <= 30; ++i)
    ok("zelk_intent_split", {{"repoRoot", root()}, {"intentTs", i}, {"keepFiles", Json::array()},
                             {"moveFiles", Json::array()}, {"newIntent", fmt::format("split of {}", i)}});
  // The log is read only after the join, when no writer is left.
  appender.join();
  std::set<std::string> texts;
  for (const Json& row : log_rows()) texts.insert(row["intent"].get<std::string>());
  for (int i = 0; i < 300; ++i) EXPECT_TRUE(texts.contains(fmt::format("late {}", i))) << i;
  // The newer text comes first in a merged intent, so the pair (1,2) reads "r2\nr1".
  for (int i = 1; i <= 20; i += 2) EXPECT_TRUE(texts.contains(fmt::format("r{}\nr{}", i + 1, i))) << i;
  for (int i = 21; i <= 30; ++i) EXPECT_TRUE(texts.contains(fmt::format("split of {}", i))) << i;
  // 300 appended rows, 30 left of the 40 seeded after ten merges, and 10 new from the splits. The
  // exact total also catches a row written twice, which the set of texts would hide.
  EXPECT_EQ(log_rows().size(), 300u + 30u + 10u);
}

// The commit is at 1000 and the intents lie just before, exactly at and after it, which pins down
// the boundary.
TEST_F(IntentEdits, CoverageSortsDirtyPathsByTheIntentsSinceTheLastCommit) {
  git_init();
  spit(dir.path() / "f.txt", "x");
  commit_at(1000, "c1");
  write_log(R"({"timestamp":999,"intent":"before","changeset":{"files":[{"path":"old.rs"}]}})" "\n"
            R"({"timestamp":1000,"intent":"same second","changeset":{"files":[{"path":"same.rs"}]}})" "\n"
            R"({"timestamp":1005,"intent":"after","changeset":{"files":[{"path":"src/a.rs"}]}})" "\n"
            R"({"timestamp":1003,"intent":"after too","changeset":{"files":[{"path":"b.rs"}]}})" "\n");
  // An intent counts only when strictly later than the commit, so `same.rs` at 1000 is an orphan.
  // Paths are compared as text, so `./src/a.rs` does not match `src/a.rs`, and the repeated `b.rs`
  // is reported twice. The latest time is the largest, 1005, not that of the last row, 1003.
  EXPECT_EQ(ok("zelk_intent_coverage",
               {{"repoRoot", root()}, {"dirtyPaths", {"src/a.rs", "./src/a.rs", "old.rs", "same.rs", "b.rs", "b.rs"}}}),
            Json::parse(R"({"covered":["src/a.rs","b.rs","b.rs"],"orphans":["./src/a.rs","old.rs","same.rs"],
                            "latest_intent_ts":1005,"last_commit_ts":1000})"));
  // Both times are reported even when there are no paths to sort.
  EXPECT_EQ(ok("zelk_intent_coverage", {{"repoRoot", root()}, {"dirtyPaths", Json::array()}}),
            Json::parse(R"({"covered":[],"orphans":[],"latest_intent_ts":1005,"last_commit_ts":1000})"));

  // No repository and no log: every path is an orphan.
  zelk_test::TempDir bare;
  EXPECT_EQ(ok("zelk_intent_coverage", {{"repoRoot", bare.path().string()}, {"dirtyPaths", {"a"}}}),
            Json::parse(R"({"covered":[],"orphans":["a"],"latest_intent_ts":null,"last_commit_ts":null})"));
}

}  // namespace
}  // namespace zelk_shell
