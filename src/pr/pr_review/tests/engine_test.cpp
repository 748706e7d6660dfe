/*
 * Runs whole reviews against throwaway git repositories and checks the JSON document, the saved
 * files and the printed report. The helpers build a base commit and a feature branch, optionally
 * attach a checkpoint, and then call run_review with a fixed clock. Order matters in the setup:
 * commits come first, then the checkpoint or note that hangs on HEAD, then the rules file, which
 * stays uncommitted in the working tree. The saved ids that the tests expect follow from the fixed
 * clock.
 */
#include "pr/pr_review/engine.hpp"

#include <gtest/gtest.h>

#include <git2.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "code/checkpoint/store.hpp"
#include "pr/pr_review/saved.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_test::GitRepo;

// For n = 2 and prefix "f" this gives f0 returning 0 and f1 returning 1. The differing return
// values keep the bodies distinct.
std::string functions(int n, const std::string& prefix) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "def " + prefix + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n\n";
  return out;
}

// Replaces the clock with a constant, so two reviews in one test fall in the same second and their
// ids can be predicted.
zelk::repo::Context context_at(const std::filesystem::path& root, std::int64_t seconds = 1'700'000'000) {
  auto ctx = zelk::repo::Context::at(root);
  ctx.clock = [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
  return ctx;
}

// A repository whose main branch holds an empty module and whose feature
// branch (checked out) adds `count` functions f0, f1, ... to it.
void feature_with_functions(GitRepo& repo, int count) {
  // The base commit has to hold the file without functions, so that all of them count as added on
  // the branch.
  repo.write("app.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("app.py", functions(count, "f"));
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
}

// Attaches a checkpoint to HEAD whose intent names every function and whose
// graph has `callers` unchanged blocks calling f0.
void checkpoint_with_callers(const GitRepo& repo, int count, int callers) {
  // The store works on the raw handle, so the opened repository must stay in scope until the
  // commit is done.
  auto opened = zelk::git::open(repo.root());
  // A failed ASSERT leaves just this helper; the calling test carries on.
  ASSERT_TRUE(opened) << opened.error().message;
  zelk::checkpoint::CheckpointData cp;
  cp.id = "0123456789abcdef0123456789abcdef";
  cp.agent_id = "agent-1";
  cp.timestamp = 1'700'000'000'000ULL;
  // For count 3 the intent reads "f0 f1 f2 ", so it mentions each changed function by name.
  for (int i = 0; i < count; ++i) cp.intent += "f" + std::to_string(i) + " ";
  for (int i = 0; i < callers; ++i) {
    zelk::models::AstNode node;
    node.node_id = "node1_000000000000000" + std::to_string(i);
    node.kind = "function_definition";
    node.identifier = "caller" + std::to_string(i);
    node.content_hash = "ast1_0000000000000000";
    // This dependency is what ties the caller to the changed f0; without it the node would have no
    // link to the change.
    node.dependencies.push_back({"f0", std::nullopt});
    cp.ast_nodes.push_back(node);
  }
  zelk::checkpoint::CheckpointStore store(opened->get());
  auto done = store.commit_direct(cp);
  ASSERT_TRUE(done) << done.error().message;
}

// Reviews in JSON mode and returns the parsed document. On failure it records the error and
// returns an empty value, so nothing missing is dereferenced.
zelk::Json review_json(const GitRepo& repo, const std::string& base) {
  zelk::pr::ReviewOptions options;
  options.json = true;
  auto done = zelk::pr::run_review(context_at(repo.root()), base, options);
  // The error may be asked for only when there is one, hence the condition inside the message.
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
  // Success can still carry no text, so the result and the optional inside it are checked
  // separately.
  if (!done || !done->has_value()) return {};
  auto doc = zelk::json::parse(**done);
  EXPECT_TRUE(doc);
  return doc ? *doc : zelk::Json();
}

TEST(PrReviewEngine, RiskScoreBoundariesAndLabels) {
  struct Case {
    int functions;
    int callers;        // with a checkpoint naming every function when >= 0
    bool protect;       // f0 is a protected node
    std::uint64_t score;
    std::string label;
  };
  // The pairs sit on both sides of the limits 20/21 and 60/61. The scores fit 2 points a function,
  // 5 a caller and 50 for the protected node: 10×2 = 20, 8×2+5 = 21, 5×2+50 = 60, 3×2+5+50 = 61. A
  // change of weights needs new cases that still meet the limits.
  const Case cases[] = {
      {10, -1, false, 20, "LOW"},
      {8, 1, false, 21, "MODERATE"},
      {5, -1, true, 60, "MODERATE"},
      {3, 1, true, 61, "CRITICAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.score);
    // A new repository for each case keeps checkpoints and rules from carrying over.
    GitRepo repo;
    feature_with_functions(repo, c.functions);
    // Must follow the feature commit, because the checkpoint is attached to HEAD. A value of -1
    // means no checkpoint, whereas 0 would still write one without callers.
    if (c.callers >= 0) checkpoint_with_callers(repo, c.functions, c.callers);
    if (c.protect) repo.write("production.zelk.json", R"({"protected_nodes":["f0"]})");
    auto doc = review_json(repo, "main");
    EXPECT_EQ(doc["risk_score"], c.score);
    EXPECT_EQ(doc["risk_label"], c.label);
    EXPECT_EQ(doc["total_changes"], static_cast<std::uint64_t>(c.functions));
  }
}

TEST(PrReviewEngine, DocumentMembersInOrderAndSaved) {
  GitRepo repo;
  feature_with_functions(repo, 2);
  auto doc = review_json(repo, "main");
  std::vector<std::string> keys;
  // Collected in the document's own order, so a member that moves fails the test just as a missing
  // one does.
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  const std::vector<std::string> expected = {"base_branch",   "total_changes",        "unverified_nodes",
                                             "invariant_violations", "blast_radius", "cross_branch_conflicts",
                                             "taste_findings", "risk_score",          "risk_label",
                                             "summary",       "findings",             "changes",
                                             "omni_graph_impact"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(doc["changes"][0]["file"], "app.py");
  EXPECT_EQ(doc["changes"][0]["what"], "2 added");
  EXPECT_EQ(doc["changes"][0]["symbols"][0]["kind"], "function");
  // A second review in the same second keeps the first one's file.
  (void)review_json(repo, "main");
  auto saved = zelk::pr::list_review_summaries(repo.root());
  ASSERT_EQ(saved.size(), 2u);
  // Both reviews saw the same second, so the later one took the next id, and the newest-first
  // order puts it in front.
  EXPECT_EQ(saved[0].ts, 1'700'000'001);
  EXPECT_EQ(saved[1].ts, 1'700'000'000);
  EXPECT_EQ(saved[1].total_changes, 2u);
}

TEST(PrReviewEngine, BasesThatAreRefusedOrEmpty) {
  GitRepo repo;
  feature_with_functions(repo, 1);
  // An annotated tag is an object of its own that points to the commit, while the lightweight tag
  // below names the commit directly. The first is refused and the second accepted, though both
  // lead to main.
  repo.git({"tag", "-a", "-m", "annotated", "v1", "main"});
  repo.git({"tag", "light", "main"});
  zelk::pr::ReviewOptions options;
  options.json = true;
  auto ctx = context_at(repo.root());
  auto annotated = zelk::pr::run_review(ctx, "v1", options);
  ASSERT_FALSE(annotated);
  EXPECT_EQ(annotated.error().message, "Base is not a commit");
  EXPECT_TRUE(zelk::pr::run_review(ctx, "light", options));
  // A base that looks like a command-line option has to be refused.
  auto dash = zelk::pr::run_review(ctx, "--output=/tmp/x", options);
  EXPECT_FALSE(dash);
  // HEAD compared with itself has no changes, which is a success with a short status document and
  // not an error.
  auto same = zelk::pr::run_review(ctx, "HEAD", options);
  ASSERT_TRUE(same);
  EXPECT_EQ(**same, R"({"status":"no_changes"})");
  // Only the review of the lightweight tag was saved.
  EXPECT_EQ(zelk::pr::list_review_summaries(repo.root()).size(), 1u);
}

TEST(PrReviewEngine, ForbiddenCallsLayersAndTerminalReport) {
  GitRepo repo;
  repo.write("api/handler.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  // The file calls eval twice and db_query directly, so one function breaks both kinds of rule.
  repo.write("api/handler.py", "def handle(x):\n    eval(x)\n    eval(x)\n    return db_query(x)\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
  // The unknown key "other" must not make the file refused, and "DB_" must match db_query in spite
  // of the different case.
  repo.write("production.zelk.json",
             R"({"forbidden_calls":["eval"],"layer_rules":[{"from":"api/","cannot_call":"DB_"}],"other":1})");
  auto doc = review_json(repo, "main");
  ASSERT_TRUE(doc["invariant_violations"].is_array());
  std::vector<std::string> lines = doc["invariant_violations"];
  // The first and last lines are read below, so the test stops here if there are fewer than two.
  // The exact number is left open.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Forbidden Call: Node 'handle' calls 'eval' (api/handler.py:1)");
  EXPECT_EQ(lines.back(), "Layer Violation: 'api/' layer node 'handle' eventually calls 'DB_' (1 hops) (api/handler.py:1)");
  // Fits the weights in the boundary test: 2 for one function and 50 for the violations, which
  // here are at least two and still add 50 once.
  EXPECT_EQ(doc["risk_score"], 52u);
  EXPECT_EQ(doc["findings"][0]["severity"], "critical");

  // The rules file with a layer rule lacking `cannot_call` applies no rule at all.
  repo.write("production.zelk.json", R"({"forbidden_calls":["eval"],"layer_rules":[{"from":"api/"}]})");
  // The eval rule is well formed by itself, yet it goes too, because parse_invariant_rules refuses
  // the whole text.
  EXPECT_TRUE(review_json(repo, "main")["invariant_violations"].empty());

  // The refused rules file is still in place, so the printed report finds no violation and ends in
  // the safe verdict.
  std::ostringstream out;
  zelk::pr::ReviewOptions options;
  options.out = &out;
  auto printed = zelk::pr::run_review(context_at(repo.root()), "main", options);
  ASSERT_TRUE(printed);
  // Each searched text lies within one piece that print_report styles as a whole, so colour codes
  // could not split it.
  EXPECT_NE(out.str().find(" SEMANTIC REVIEW REPORT "), std::string::npos);
  EXPECT_NE(out.str().find("SAFE TO MERGE."), std::string::npos);
  EXPECT_NE(out.str().find("None! You are good to go."), std::string::npos);
}

// The intent notes of the commits under review explain a file when the
// intent log does not; a note on a commit outside the range counts for nothing.
TEST(PrReviewEngine, IntentNotesOfTheReviewedCommitsExplainTheChanges) {
  GitRepo repo;
  repo.write("app.py", "\n");
  repo.write("other.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  // This note sits on the base commit, outside the reviewed range. It names both files, so it
  // would show up below if it were wrongly counted.
  repo.git({"notes", "--ref=zelk-intent", "add", "-m", R"({"ts":99,"agent_id":"old","intent":"rewrite app and other long ago"})", "HEAD"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("app.py", functions(1, "f"));
  repo.write("other.py", functions(1, "g"));
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
  // The note holds one usable line, one that is not JSON and one with a blank agent id. The bad
  // line must not cost the good one before it.
  repo.git({"notes", "--ref=zelk-intent", "add", "-m",
            "{\"ts\":5,\"agent_id\":\"agent-7\",\"intent\":\"make the app module return values\"}\nnot json\n"
            "{\"ts\":6,\"agent_id\":\" \",\"intent\":\"tidy other\"}",
            "HEAD"});
  // The log entry names "other" but not "app", so app.py has to get its reason from the notes.
  repo.write(".zelk/intent_log.jsonl", R"({"timestamp":9,"agent_id":"dev","intent":"other gets g0"})" "\n");
  zelk::pr::ReviewOptions options;
  options.json = true;
  auto done = zelk::pr::run_review(context_at(repo.root()), "main", options);
  ASSERT_TRUE(done && *done) << (done ? "" : done.error().message);
  auto doc = zelk::json::parse(**done);
  ASSERT_TRUE(doc);
  const auto& changes = (*doc)["changes"];
  ASSERT_EQ(changes.size(), 2u) << changes.dump(2);
  EXPECT_EQ(changes[0]["file"], "app.py");
  EXPECT_EQ(changes[0]["why"], "make the app module return values");
  // The suffix tells a reason taken from the notes from one in the intent log, where the name
  // stands alone, as with "dev" below.
  EXPECT_EQ(changes[0]["who"], "agent-7 · via notes");
  EXPECT_EQ(changes[0]["when"], 5u);
  // The intent log wins over a note that also names the file.
  EXPECT_EQ(changes[1]["why"], "other gets g0");
  EXPECT_EQ(changes[1]["who"], "dev");
}

}  // namespace
