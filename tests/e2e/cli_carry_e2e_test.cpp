// The record's questions end to end through the built zelk in a real
// repository: why, ask, the typed intent summary, intent versus actual, the
// carry-over and the block narration.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Env;
using zelk_e2e::Ran;

// Drives the built zelk binary in a scratch git repository and checks its exit status, both output
// streams and the files it leaves under .zelk. Each test first lays down the record a command
// reads, as commits, intent log rows or signed blocks, and then asks about it. Steps within a test
// build on one another: a block must be signed before a commit can reconcile it, and a carryover
// injected before it can be resumed. The helpers cover the repeated parts: committing everything,
// appending a log row and parsing JSON output.
class CliCarryE2E : public zelk_e2e::RepoTest {
 protected:
  // gtest builds a new fixture object for each test, so the identity is in place before the first
  // commit of every test body.
  CliCarryE2E() { set_user("Ana Test", "ana@example.com"); }

  // Stages everything git does not ignore, untracked files included, and returns the full hash of
  // the new HEAD. Tests compare it whole with JSON output and cut it to 7 or 8 characters for text
  // output.
  std::string commit(const std::string& msg) const {
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", msg});
    return repo.git({"rev-parse", "HEAD"});
  }

  // Returns void because gtest's ASSERT macros need that. A failed append ends only this helper,
  // not the calling test, though the test is still marked as failed.
  void row(const zelk::Json& r) const {
    ASSERT_TRUE(zelk::fs::append_line(repo.root() / ".zelk" / "intent_log.jsonl", zelk::json::dump(r)).has_value());
  }

  // Uses EXPECT, since ASSERT cannot appear in a function that returns a value. On bad JSON the
  // failure shows the raw text and the caller goes on with a default Json value.
  static zelk::Json parse(const std::string& text) {
    auto doc = zelk::json::parse(text);
    EXPECT_TRUE(doc) << text;
    return doc ? *doc : zelk::Json();
  }
};

// Whole seconds since the epoch, with the fraction cut off, to match the integer timestamps of the
// log rows.
std::uint64_t now_s() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// Builds a small history with a side branch, logs three intents against the newest commit, then
// checks that each query command reads the same record consistently.
TEST_F(CliCarryE2E, WhyAskSummaryAndIntentVersusActual) {
  repo.write("app.py", "def parse_line(x):\n    return x\n");
  const std::string first = commit("start the parser");
  // The branch starts at the first commit and gains side_fn, which the main line never has. That
  // divergence is what makes the two-dot and three-dot ranges further down give different answers.
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("side.py", "def side_fn():\n    return 1\n");
  commit("side work");
  // The dash returns to the previously checked out branch, so the test need not know the default
  // branch's name.
  repo.git({"checkout", "-q", "-"});
  // Changes the body of parse_line and adds emit_row in one commit: one modified and one added
  // function, of which the logged intents mention just the first.
  repo.write("app.py", "def parse_line(x):\n    return x + 1\n\ndef emit_row(y):\n    return y\n");
  const std::string second = commit("parse_line takes one more");
  // Logged as the commit landed: `why` looks for intents up to the commit's own second, and the clock
  // may have ticked on since.
  const std::uint64_t t = std::stoull(repo.git({"log", "-1", "--format=%ct"}));
  // The only row with a file. It also names parse_line in its text, so it serves the file lookups
  // and the alignment check alike. With the next two rows the log holds two typed intents and one
  // untyped.
  row({{"timestamp", t}, {"agent_id", "claude"}, {"intent", "count commas in parse_line"}, {"intent_type", "BugFix"},
       {"file", "app.py"}});
  row({{"timestamp", t}, {"agent_id", "claude"}, {"intent", "tidy"}, {"intent_type", "Refactor"}});
  row({{"timestamp", t}, {"agent_id", "claude"}, {"intent", "no type"}});

  Ran why = zelk({"why", "app.py:2"});
  EXPECT_EQ(why.status, 0) << why.err;
  EXPECT_NE(why.out.find("  Landed   " + second.substr(0, 7)), std::string::npos) << why.out;
  EXPECT_NE(why.out.find("  Intent   \"count commas in parse_line\""), std::string::npos) << why.out;
  Ran why_json = zelk({"why", "--json", "app.py"});
  EXPECT_EQ(why_json.status, 0);
  EXPECT_EQ(parse(why_json.out)["commit"]["sha"], second);
  // In JSON mode a failure is still a parseable document on standard output, and the status alone
  // tells a script that it failed.
  Ran why_bad = zelk({"why", "--json", "nope.py:1"});
  EXPECT_EQ(why_bad.status, 1);
  EXPECT_TRUE(parse(why_bad.out).contains("error"));
  // `explain` without a file is `why` in its text form, status included.
  Ran explain = zelk({"explain", "app.py:2"});
  EXPECT_EQ(explain.status, 0) << explain.err;
  EXPECT_NE(explain.out.find("  Landed   " + second.substr(0, 7)), std::string::npos) << explain.out;
  EXPECT_NE(explain.out.find("  Intent   \"count commas in parse_line\""), std::string::npos) << explain.out;
  Ran why_bad_text = zelk({"why", "nope.py:1"});
  Ran explain_bad = zelk({"explain", "nope.py:1"});
  EXPECT_EQ(explain_bad.status, 1);
  // Tying the three fields compares status, output and errors in one check, so explain may not
  // differ from why in any of them.
  EXPECT_EQ(std::tie(explain_bad.status, explain_bad.out, explain_bad.err),
            std::tie(why_bad_text.status, why_bad_text.out, why_bad_text.err));

  Ran ask = zelk({"ask", "--json", "app.py"});
  EXPECT_EQ(ask.status, 0) << ask.err;
  zelk::Json answer = parse(ask.out);
  EXPECT_EQ(answer["verdict"], "found");
  EXPECT_EQ(answer["hits"][0]["tier"], "names the file");
  // A question without a match is status 1, so callers can tell it from an answer.
  EXPECT_EQ(zelk({"ask", "zzz-nothing"}).status, 1);

  Ran summary = zelk({"intents", "summary"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.out,
            "Typed intent summary (last 24h): 2 typed across 2 type(s); 1 untyped.\n"
            "  - BugFix ×1 — latest: \"count commas in parse_line\"\n"
            "  - Refactor ×1 — latest: \"tidy\"\n");
  // A sample limit of 0 empties the samples but leaves the counts alone: the total is still 2, and
  // samples is an empty array, not a missing key.
  zelk::Json sj = parse(zelk({"intents", "summary", "--json", "--sample-per-type", "0"}).out);
  EXPECT_EQ(sj["typed_total"], 2);
  EXPECT_EQ(sj["buckets"][0]["samples"], zelk::Json::array());

  Ran show = zelk({"intent-vs-actual", "show", "--json", "HEAD"});
  ASSERT_EQ(show.status, 0) << show.err;
  zelk::Json rep = parse(show.out);
  // parse_line is both changed and named by an intent, so it is aligned; emit_row is changed but
  // never mentioned. One aligned of two gives 1 / (1 + 1) = 0.50, which the text form below prints
  // under the drift banner.
  EXPECT_EQ(rep["modified_nodes"], zelk::Json::array({"parse_line"}));
  EXPECT_EQ(rep["added_nodes"], zelk::Json::array({"emit_row"}));
  EXPECT_EQ(rep["aligned_nodes"], zelk::Json::array({"parse_line"}));
  EXPECT_EQ(rep["banner"], "drift");
  Ran show_text = zelk({"intent-vs-actual", "show", "HEAD"});
  EXPECT_NE(show_text.out.find("⚠ DRIFT  " + second.substr(0, 8) + "  parse_line takes one more\n"
                               "  alignment_score = 0.50  (1 aligned / 1 mismatched)\n"),
            std::string::npos)
      << show_text.out;
  // Two dots compare the two tips directly. side_fn exists on side but not at HEAD, so it counts
  // as deleted.
  zelk::Json two = parse(zelk({"intent-vs-actual", "show", "--json", "side..HEAD"}).out);
  EXPECT_EQ(two["deleted_nodes"], zelk::Json::array({"side_fn"}));
  // Three dots start from the merge base, here the first commit, which never had side_fn. Nothing
  // is deleted and only the work on HEAD's side shows.
  zelk::Json three = parse(zelk({"intent-vs-actual", "show", "--json", "side...HEAD"}).out);
  EXPECT_EQ(three["deleted_nodes"], zelk::Json::array());
  EXPECT_EQ(three["added_nodes"], zelk::Json::array({"emit_row"}));
  Ran list = zelk({"intent-vs-actual", "list", "--json"});
  EXPECT_EQ(list.status, 0);
  // The whole list is one line of JSON with a single newline, so line-based tools can read it.
  EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1);
  zelk::Json entries = parse(list.out);
  // HEAD reaches two commits; the one on side is not among them. The list runs newest first, which
  // puts the first commit at index 1. The size is asserted before indexing.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1]["commit_sha"], first);
  Ran bad = zelk({"intent-vs-actual", "show", "no-such-ref"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("Error: ")) << bad.err;
}

// Takes one carryover through its life: printed as JSON and Markdown, injected into CLAUDE.md,
// kept, consumed, and refused when the target is a link.
TEST_F(CliCarryE2E, CarryoverJsonMarkdownInjectResumeAndALinkOut) {
  repo.write("src/a.py", "def a():\n    pass\n");
  commit("one");
  // This file and the next stay uncommitted, so they make up the working tree section; the second
  // has a name that must not be shown.
  repo.write("src/b.py", "def b():\n    pass\n");
  repo.write("config/.env.local", "X=1\n");
  row({{"timestamp", now_s()}, {"agent_id", "claude"}, {"intent", "ship it with password=hunter2hunter2"}});

  Ran j = zelk({"carryover", "--json", "--agent", "gemini"});
  ASSERT_EQ(j.status, 0) << j.err;
  zelk::Json rec = parse(j.out);
  // The expected order is not alphabetical, so this pins the order in which the document is
  // written as well as its set of keys. A new key has to be added to the list here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "mode", "generated_at", "repo", "branch", "target_agent",
                                            "intents", "touched_nodes", "working_tree", "recent_turns"}));
  // Only the value is masked; the words around it stay readable.
  EXPECT_EQ(rec["intents"][0]["intent"], "ship it with password=[REDACTED:secret]");
  // A sensitive path is replaced by a marker while its entry and status remain, so the reader
  // still learns that a file changed. Untracked files are reported as added.
  EXPECT_EQ(rec["working_tree"]["files"],
            zelk::Json::parse(R"([{"path":"[REDACTED:sensitive-file]","status":"A"},{"path":"src/b.py","status":"A"}])"));

  // Without an agent the heading addresses the next agent. The same masking must hold in Markdown
  // as in JSON.
  Ran md = zelk({"carryover", "--mode", "compact"});
  ASSERT_EQ(md.status, 0) << md.err;
  EXPECT_TRUE(md.out.starts_with("# Zelk carryover → the next agent\n\n")) << md.out;
  EXPECT_NE(md.out.find("## Recent intents (why)\n\n- ship it with password=[REDACTED:secret]\n"), std::string::npos);
  EXPECT_NE(md.out.find("## Working tree (uncommitted)\n\n- 3 file(s), +4 / -0\n  - A [REDACTED:sensitive-file]\n"),
            std::string::npos)
      << md.out;

  // A refused mode leaves standard output empty, so a redirected file never receives half a
  // carryover.
  Ran bad = zelk({"carryover", "--mode", "summary"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("--mode must be `full` or `semantic`, got `summary`"), std::string::npos) << bad.err;

  Ran inj = zelk({"carryover", "--inject", "--agent", "claude"}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(inj.status, 0) << inj.err;
  EXPECT_TRUE(inj.out.starts_with("✓ created " + (repo.root() / "CLAUDE.md").string())) << inj.out;
  // The file exists from the first injection, so the second run updates it and reports created as
  // false.
  Ran again = zelk({"carryover", "--inject", "--agent", "claude", "--json"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(parse(again.out)["created"], false);
  // Must run before the plain resume: keeping prints the carryover without clearing it, so the
  // next call still finds something to consume.
  Ran keep = zelk({"resume", "--keep"});
  EXPECT_EQ(keep.status, 0);
  EXPECT_NE(keep.out.find("Resuming carryover injected for claude"), std::string::npos) << keep.out;
  EXPECT_NE(keep.out.find("(--keep)."), std::string::npos);
  Ran consumed = zelk({"resume"});
  EXPECT_NE(consumed.out.find("Consumed — cleared the carryover from CLAUDE.md"), std::string::npos) << consumed.out;
  // The injected text was all the file held, so consuming it leaves an empty file behind and does
  // not delete it.
  EXPECT_EQ(*zelk::fs::read_file(repo.root() / "CLAUDE.md"), "");
  EXPECT_NE(zelk({"resume"}).out.find("No injected carryover found in this repo."), std::string::npos);

  // A CLAUDE.md that links out of the repository is refused and its target stays as it was.
  zelk_test::TempDir outside("zelk-e2e-outside");
  ASSERT_TRUE(zelk::fs::write_bytes(outside / "global.md", "my global rules\n").has_value());
  // The emptied file has to go first, because create_symlink throws when the path already exists.
  stdfs::remove(repo.root() / "CLAUDE.md");
  stdfs::create_symlink(outside / "global.md", repo.root() / "CLAUDE.md");
  Ran out = zelk({"carryover", "--inject", "--agent", "claude"});
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.out, "");
  EXPECT_NE(out.err.find("symbolic link"), std::string::npos) << out.err;
  EXPECT_EQ(*zelk::fs::read_file(outside / "global.md"), "my global rules\n");
}

// Signs a block that declares one file, commits two through the installed hooks, and follows how
// the block is completed exactly once.
TEST_F(CliCarryE2E, ARealCommitReconcilesTheOpenBlocksDeclaredWrites) {
  repo.write("src/a.py", "def a():\n    return 1\n");
  commit("start");
  // An empty optional stands for a variable the child must not inherit. A GIT_INDEX_FILE left by
  // an outer git hook would point these commits at another index.
  const Env hooks = {{"ZELK_SKIP", std::nullopt}, {"GIT_INDEX_FILE", std::nullopt}};
  ASSERT_EQ(zelk({"enable", "--quiet"}, hooks).status, 0);
  // Declares src/a.py alone, so that the later commit, which also adds src/b.py, goes one file
  // beyond it.
  Ran sealed = zelk({"sign-intent", "teach a to count", "--writes", "src/a.py"});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  const std::string id = parse(sealed.out)["signed_block_id"];
  const stdfs::path block = repo.root() / ".zelk" / "blocks" / (id + ".json");
  zelk::Json before = parse(*zelk::fs::read_file(block));
  // A missing key and a null both mean not yet reconciled. Testing contains first keeps the lookup
  // from touching an absent key.
  ASSERT_FALSE(before.contains("actual_impacts") && !before["actual_impacts"].is_null());

  repo.write("src/a.py", "def a():\n    return 2\n");
  repo.write("src/b.py", "def b():\n    return 3\n");
  // Staging src alone keeps the files under .zelk out of the commit, so one undeclared file is
  // reported.
  repo.git({"add", "src"});
  Ran landed = run("git", {"commit", "-m", "a counts, b appears"}, hooks);
  ASSERT_EQ(landed.status, 0) << landed.out << landed.err;
  // git hands the hook's standard output to its own standard error.
  EXPECT_NE(landed.err.find("\u26a0 Intent Scope Divergence: the change went beyond what was declared.\n"
                            "  \u21b3 You said (intent): teach a to count\n"
                            "  \u21b3 Declared 1 file(s); commit also touched 1 undeclared file(s):\n"
                            "    \u2717 1. src/b.py\n"),
            std::string::npos)
      << landed.err;
  // With strict mode off the divergence is only a warning, which is why the commit above still
  // ends with status 0.
  EXPECT_NE(landed.err.find("Strict mode is OFF \u2014 recording the divergence and proceeding."), std::string::npos);

  // The open block now records what was written, outside its signed content: it still verifies.
  zelk::Json after = parse(*zelk::fs::read_file(block));
  EXPECT_EQ(after["actual_impacts"]["writes_paths"], zelk::Json::array({"src/a.py", "src/b.py"}));
  for (const char* signed_part : {"intent", "declared_impacts", "provenance", "created_at", "payload"})
    EXPECT_EQ(after[signed_part], before[signed_part]) << signed_part;
  Ran verified = zelk({"attest", "verify", id, "--json"});
  ASSERT_EQ(verified.status, 0) << verified.out << verified.err;
  zelk::Json report = parse(verified.out);
  EXPECT_EQ(report["verified_via"], "local");
  // The actual writes less the declared ones: a.py and b.py without a.py leaves b.py.
  EXPECT_EQ(report["undeclared_writes"], zelk::Json::array({"src/b.py"}));

  // Reconciled once: the next commit passes the block by.
  repo.write("src/b.py", "def b():\n    return 4\n");
  repo.git({"add", "src"});
  Ran next = run("git", {"commit", "-m", "b again"}, hooks);
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(next.err.find("Intent Scope Divergence"), std::string::npos) << next.err;
  // Comparing the whole document shows that the second commit added nothing to the block, not even
  // another write of b.py.
  EXPECT_EQ(parse(*zelk::fs::read_file(block)), after);
}

// Checks the time window and the type filter over two fresh blocks and one backdated copy.
TEST_F(CliCarryE2E, NarrationOfSealedBlocks) {
  Ran one = zelk({"sign-intent", "Seal the rename", "--writes", "src/a.py", "--type", "Refactor"});
  ASSERT_EQ(one.status, 0) << one.err;
  Ran two = zelk({"sign-intent", "Fix the off-by-one", "--type", "BugFix"});
  ASSERT_EQ(two.status, 0) << two.err;
  const std::string id = parse(one.out)["signed_block_id"];
  // A copy made to look two days old falls outside the 24-hour window.
  const stdfs::path blocks = repo.root() / ".zelk" / "blocks";
  zelk::Json old = parse(*zelk::fs::read_file(blocks / (id + ".json")));
  old["id"] = "00000000-0000-4000-8000-000000000001";
  // The first element of created_at is the year, so changing it alone moves the copy out of the
  // window. Its type stays Refactor, which the filter check below relies on.
  old["created_at"][0] = 2020;
  ASSERT_TRUE(zelk::fs::write_bytes(blocks / "00000000-0000-4000-8000-000000000001.json", zelk::json::dump_pretty(old)).has_value());

  // Two of the three files on disk are counted, which shows that the backdated copy was left out.
  Ran prose = zelk({"recall", "narrate-blocks"});
  ASSERT_EQ(prose.status, 0) << prose.err;
  EXPECT_TRUE(prose.out.starts_with("Block window summary (last 24h): 2 blocks across 1 actor, 2 signed.\n")) << prose.out;
  EXPECT_NE(prose.out.find("Fix the off-by-one"), std::string::npos) << prose.out;
  EXPECT_TRUE(prose.out.ends_with("\n\n")) << prose.out;
  Ran j = zelk({"recall", "narrate-blocks", "--json", "--type", "Refactor"});
  ASSERT_EQ(j.status, 0) << j.err;
  zelk::Json n = parse(j.out);
  // Two blocks have this type, but one is outside the window; a single match proves that both
  // filters apply together.
  EXPECT_EQ(n["matched"], 1);
  EXPECT_EQ(n["listed"][0]["id"], id);
  EXPECT_EQ(n["listed"][0]["intent_type"], "Refactor");
  // Zero hours lifts the time limit instead of matching nothing, so the old copy joins the two
  // recent blocks.
  Ran wide = zelk({"recall", "narrate-blocks", "--json", "--since-hours", "0"});
  EXPECT_EQ(parse(wide.out)["matched"], 3);
  Ran bad = zelk({"recall", "narrate-blocks", "--type", "Chore"});
  EXPECT_EQ(bad.status, 1);
  // This refusal goes to standard output and lists the accepted types in full, so a new type
  // changes the expected text.
  EXPECT_EQ(bad.out,
            "✗ Invalid --type 'Chore'. Must be one of: FeatureAdd, BugFix, Refactor, Revert, Performance, Docs, Deps\n");
}

}  // namespace
