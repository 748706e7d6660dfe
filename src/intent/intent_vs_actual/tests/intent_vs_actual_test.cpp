// Intent versus actual on real repositories: a commit against its parent, a
// root commit, two-dot and three-dot ranges, the stated window, rationales,
// the banner and the listing.

#include <gtest/gtest.h>

#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_vs_actual/intent_vs_actual.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_test/intent_logs.hpp"
#include "zelk_test/support.hpp"

namespace zelk::intent_vs_actual {
namespace {

// A fixed time base, so windows and ages do not depend on when the tests run.
constexpr std::uint64_t T0 = 1'700'000'000;

// gtest builds a new fixture for each test, so every test starts with its own repository and no
// commits or rows from another.
class IvaRepo : public ::testing::Test {
 protected:
  // Stages everything, deletions included, commits at the given time and returns the full id,
  // which the rationale records must match exactly. Empty messages are allowed so that a test can
  // leave the log rows as the only thing said.
  std::string commit(const std::string& msg, std::uint64_t at) {
    repo.git({"add", "-A"});
    zelk_test::GitRun how;
    how.at = at;
    repo.git({"commit", "-q", "--allow-empty-message", "-m", msg}, how);
    return repo.git({"rev-parse", "HEAD"});
  }
  // Returns void because gtest's ASSERT macros need that; a failure ends this helper, not the
  // calling test.
  void row(std::uint64_t ts, const std::string& intent) {
    ASSERT_TRUE(intent_log::append(repo.root(), Json{{"timestamp", ts}, {"agent_id", "claude"}, {"intent", intent}})
                    .has_value());
  }
  zelk_test::GitRepo repo;
};

TEST_F(IvaRepo, CommitAgainstItsParentWithRationalesAndWindow) {
  repo.write("app.py", "def parse_line(x):\n    return x\n\ndef old_helper():\n    return 1\n");
  repo.write("notes.txt", "plain\n");
  const std::string root = commit("start", T0);
  // One name of each kind: parse_line has a new body, old_helper is gone and emit_row is new.
  repo.write("app.py", "def parse_line(x):\n    return x + 1\n\ndef emit_row(y):\n    return y\n");
  repo.write("notes.txt", "changed\n");
  // The empty message means that only rows can align a name. The commit's window runs from T0 +
  // 3600 to T0 + 10800.
  const std::string sha = commit("", T0 + 7200);
  row(T0 + 7200 + 3600, "fix Parse_Line for commas");  // the window's upper end
  row(T0 + 7200 + 3601, "emit_row is new");            // one second past it
  // Written last but stamped earliest, so the order of the stated rows shows the sorting. The
  // parentheses check that punctuation ends a word.
  row(T0 + 7200 - 10, "(old_helper) goes");
  // Four lines of which only the first attaches: it has the full id, the second a shortened id,
  // the third another word in place of an id, and the last is not JSON.
  std::string rationales = Json{{"commit_sha", sha}, {"timestamp", 1}, {"function_name", "parse_line"},
                                {"kind", "modified"}, {"rationale", "commas"}}.dump() + "\n" +
                           Json{{"commit_sha", sha.substr(0, 8)}, {"timestamp", 1}, {"function_name", "emit_row"},
                                {"kind", "added"}, {"rationale", "short id"}}.dump() + "\n" +
                           Json{{"commit_sha", "pending"}, {"timestamp", 1}, {"function_name", "old_helper"},
                                {"kind", "deleted"}}.dump() + "\nnot json\n";
  ASSERT_TRUE(fs::write_bytes(repo.root() / ".zelk/commit_rationales.jsonl", rationales).has_value());

  auto r = run(repo.root(), "HEAD");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->commit_sha, sha);
  EXPECT_EQ(r->commit_short, sha.substr(0, 8));
  EXPECT_EQ(r->changed_files, std::vector<std::string>{"app.py"});  // notes.txt is not parsed
  EXPECT_EQ(r->modified_nodes, std::vector<std::string>{"parse_line"});
  EXPECT_EQ(r->added_nodes, std::vector<std::string>{"emit_row"});
  EXPECT_EQ(r->deleted_nodes, std::vector<std::string>{"old_helper"});
  // parse_line is matched from "Parse_Line", so case does not matter. emit_row is named only in
  // the row one second too late.
  EXPECT_EQ(r->aligned_nodes, (std::vector<std::string>{"old_helper", "parse_line"}));
  EXPECT_EQ(r->mismatched_nodes, std::vector<std::string>{"emit_row"});
  // Two of three names, 0.667, is just above the 0.6 needed for "aligned".
  EXPECT_NEAR(r->alignment_score, 2.0 / 3.0, 1e-9);
  EXPECT_EQ(r->banner, "aligned");
  ASSERT_EQ(r->stated.size(), 2u);
  EXPECT_EQ(r->stated[0].intent, "(old_helper) goes");  // oldest first
  ASSERT_EQ(r->nodes.size(), 3u);
  // Nodes are grouped by change in alphabetical order, hence emit_row, old_helper, parse_line.
  EXPECT_EQ(r->nodes[0].change, "added");
  EXPECT_EQ(r->nodes[1].change, "deleted");
  EXPECT_EQ(r->nodes[2].identifier, "parse_line");
  EXPECT_EQ(r->nodes[2].rationale, std::optional<std::string>("commas"));
  EXPECT_FALSE(r->nodes[0].rationale);  // a short id does not attach
  EXPECT_TRUE(r->nodes[2].covered);
  EXPECT_EQ(r->symbol_rationales.size(), 1u);

  Json j = r->to_json();
  std::vector<std::string> keys;
  // Compares the keys as a sequence, so reordering the assignments in to_json() fails here as much
  // as dropping one.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"commit_sha", "commit_short", "commit_message", "commit_time", "author",
                                            "stated", "modified_nodes", "added_nodes", "deleted_nodes",
                                            "aligned_nodes", "mismatched_nodes", "alignment_score", "banner",
                                            "changed_files", "nodes", "symbol_rationales"}));
  EXPECT_TRUE(j["stated"][0]["intent_type"].is_null());
  EXPECT_TRUE(j["stated"][0]["source"].is_null());

  auto first = run(repo.root(), root);  // a root commit: everything named is added
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->added_nodes, (std::vector<std::string>{"old_helper", "parse_line"}));
  EXPECT_TRUE(first->modified_nodes.empty());
}

TEST_F(IvaRepo, RangesAndTheEmptyDiff) {
  repo.write("m.py", "def base_fn():\n    return 0\n");
  const std::string base = commit("base", T0);
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("s.py", "def side_fn():\n    return 1\n");
  commit("side work", T0 + 100);
  // "-" goes back to the previous branch, so the test need not know the name of the default one.
  // The histories now part at "base".
  repo.git({"checkout", "-q", "-"});
  repo.write("m.py", "def base_fn():\n    return 0\n\ndef main_fn():\n    return 2\n");
  commit("main_fn lands", T0 + 200);

  auto two = run(repo.root(), "side..HEAD");  // HEAD against side's tree: side_fn is gone, main_fn is new
  ASSERT_TRUE(two.has_value()) << two.error().message;
  EXPECT_EQ(two->added_nodes, std::vector<std::string>{"main_fn"});
  EXPECT_EQ(two->deleted_nodes, std::vector<std::string>{"side_fn"});
  auto three = run(repo.root(), "side...HEAD");  // against the merge base: only main_fn
  ASSERT_TRUE(three.has_value()) << three.error().message;
  EXPECT_EQ(three->added_nodes, std::vector<std::string>{"main_fn"});
  EXPECT_TRUE(three->deleted_nodes.empty());
  EXPECT_EQ(three->aligned_nodes, std::vector<std::string>{"main_fn"});
  // Both sides are empty and become HEAD, so the diff has no files. The score is then 1.0, and the
  // commit message keeps the banner from being "diverged".
  auto same = run(repo.root(), "..");  // HEAD against itself
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(same->changed_files.empty());
  EXPECT_EQ(same->alignment_score, 1.0);
  EXPECT_EQ(same->banner, "aligned");  // the message says something
  EXPECT_FALSE(same->to_json().contains("nodes"));
  EXPECT_FALSE(same->to_json().contains("symbol_rationales"));

  // A tree id resolves as a revision but cannot be peeled to a commit, which gives a different
  // error from a name that does not resolve at all.
  auto tree = repo.git({"rev-parse", "HEAD^{tree}"});
  auto not_commit = run(repo.root(), tree);
  ASSERT_FALSE(not_commit.has_value());
  EXPECT_EQ(not_commit.error().message, "Target is not a commit");
  EXPECT_FALSE(run(repo.root(), "no-such-branch").has_value());
  (void)base;
}

TEST_F(IvaRepo, ListingAndBanners) {
  // The repository has no commit yet, so HEAD is unborn; this is an empty list and not an error.
  auto none = list_commits(repo.root(), 10);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(render_list(*none, 0, false), "No commits in this repo.\n");
  repo.write("a.txt", "1\n");
  commit("first line\nbody", T0);
  repo.write("a.txt", "2\n");
  // Ten characters over the 60 shown in the listing. At T0 + 10000 its window starts at T0 + 6400,
  // well past both rows below, so it counts none.
  commit(std::string(70, 'm'), T0 + 10000);
  row(T0 + 10, "said");
  row(T0 + 20, "said again");
  auto all = list_commits(repo.root(), 50);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[1].commit_message, "first line");
  EXPECT_EQ((*all)[1].stated_count, 2u);
  EXPECT_EQ((*all)[0].stated_count, 0u);
  EXPECT_EQ(list_commits(repo.root(), 1)->size(), 1u);
  EXPECT_TRUE(list_commits(repo.root(), 0)->empty());
  // The clock is set 120 seconds after the newer commit, which gives "2m"; the older one is 10120
  // seconds back.
  const std::string text = render_list(*all, static_cast<std::int64_t>(T0 + 10000 + 120), false);
  EXPECT_NE(text.find("  2m " + (*all)[0].commit_short + " Test " + std::string(60, 'm') + " no intent\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(" first line 2 intents\n"), std::string::npos) << text;

  // Scores on and just beside each threshold: 0.6 and 0.3 belong to the higher band. The first
  // case shows that a perfect score does not help when nothing was stated.
  const struct {
    double score;
    bool stated;
    const char* banner;
  } cases[] = {{1.0, false, "diverged"}, {0.6, true, "aligned"}, {0.59, true, "drift"}, {0.3, true, "drift"},
               {0.29, true, "diverged"}};
  for (const auto& c : cases) EXPECT_EQ(banner_of(c.score, c.stated), c.banner) << c.score;

  // A report built by hand, so the exact text is checked without a repository. Only "one" of the
  // message may appear, and 1/3 is printed as 0.33.
  IntentVsActualReport r;
  r.commit_short = "abcdef12";
  r.commit_message = "one\ntwo";
  r.alignment_score = 1.0 / 3.0;
  r.banner = "drift";
  r.aligned_nodes = {"a"};
  r.mismatched_nodes = {"b", "c"};
  r.stated = {StatedIntent{1, "claude", "did a", std::nullopt, std::nullopt}};
  EXPECT_EQ(render_report(r, false),
            "\n⚠ DRIFT  abcdef12  one\n  alignment_score = 0.33  (1 aligned / 2 mismatched)\n\n  Stated:\n"
            "    ↳ claude did a\n\n  Mismatched: b, c\n");
}

// The stated rows of each commit and the counts of the listing, read a line
// at a time, are those of the rows read whole, on every log of the table.
TEST_F(IvaRepo, StatedRowsEqualThoseOfAllRows) {
  // Oldest first and close enough for windows to overlap: a row at T0 - 1000 belongs to the last
  // three commits but is 4000 seconds from the first.
  const std::uint64_t times[] = {T0 - 5000, T0 - 3000, T0 - 100, T0};
  std::vector<std::string> shas;
  for (std::size_t i = 0; i < std::size(times); ++i) {
    // Each step defines a different function, so there is always something to commit.
    repo.write("a.py", "def f" + std::to_string(i) + "():\n    return 1\n");
    shas.push_back(commit("step " + std::to_string(i), times[i]));
  }
  const auto log = intent_log::log_path(repo.root());
  for (const auto& c : zelk_test::intent_log_cases(T0)) {
    SCOPED_TRACE(c.name);
    // Only the log is replaced from case to case; the four commits stay the same.
    zelk_test::write_file(log, c.text);
    // The reference answer: every row is parsed and then filtered, with none of the raw-line
    // filtering that the tested functions use.
    const auto rows = intent_log::read_all_rows(log);
    // Adds the hour to the row's time instead of subtracting it from the commit's, so the unsigned
    // arithmetic cannot drop below zero. The same sort is applied so that rows can be compared by
    // index.
    auto stated = [&](std::uint64_t t) {
      std::vector<intent_log::IntentRow> kept;
      for (const auto& r : rows)
        if (r.timestamp + 3600 >= t && r.timestamp <= t + 3600) kept.push_back(r);
      intent_log::sort_oldest_first(kept);
      return kept;
    };
    auto listed = list_commits(repo.root(), 10);
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), std::size(times));
    for (std::size_t i = 0; i < std::size(times); ++i) {
      // times is ascending and the listing descending, so entry 0 goes with times[3], which is T0;
      // shas is indexed the same way.
      const std::uint64_t t = times[std::size(times) - 1 - i];  // newest first
      EXPECT_EQ((*listed)[i].stated_count, stated(t).size()) << t;
      auto report = run(repo.root(), shas[std::size(times) - 1 - i]);
      ASSERT_TRUE(report.has_value());
      const auto want = stated(t);
      // Must stop on a size mismatch, since the loop below indexes both lists up to want.size().
      ASSERT_EQ(report->stated.size(), want.size()) << t;
      for (std::size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(report->stated[k].intent, want[k].intent);
        EXPECT_EQ(report->stated[k].timestamp, want[k].timestamp);
        EXPECT_EQ(report->stated[k].intent_type, want[k].intent_type);
        EXPECT_EQ(report->stated[k].source, want[k].source);
        EXPECT_EQ(report->stated[k].agent_id, want[k].agent_id);
      }
    }
  }
}

}  // namespace
}  // namespace zelk::intent_vs_actual
