// zelk pr-review in a scratch repository with a base branch: the JSON
// document, the terminal report and the bases it refuses.

#include <gtest/gtest.h>

#include <filesystem>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk_e2e::run_zelk;

// Leaves the repository on `feature`, one commit ahead of the base, with svc.py grown from a blank
// line to two functions. Call it once, on a fresh repository.
void feature_branch(const zelk_test::GitRepo& repo) {
  repo.write("svc.py", "\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  // An annotated tag is an object of its own that points at the commit, so the name v1 does not
  // directly name a commit. The refused base below depends on this.
  repo.git({"tag", "-a", "-m", "release", "v1"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("svc.py", "def login(user):\n    return check(user)\n\ndef logout(user):\n    return None\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "feature"});
}

TEST(CliPrReviewE2E, JsonDocumentTerminalReportAndRefusedBases) {
  zelk_test::GitRepo repo;
  feature_branch(repo);
  // login is defined on the first line of the branch's svc.py, hence "(svc.py:1)" in the
  // violation.
  repo.write("production.zelk.json", R"({"protected_nodes":["login"]})");

  auto r = run_zelk({"pr-review", "--base", "main", "--json"}, repo.root(), repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["risk_score"], 54u);
  EXPECT_EQ((*doc)["risk_label"], "MODERATE");
  EXPECT_EQ((*doc)["invariant_violations"][0], "Protected Node Modified: 'login' is a sensitive logic block. (svc.py:1)");
  // The first and last keys are checked because the order of the document's fields is part of its
  // form.
  EXPECT_EQ(doc->begin().key(), "base_branch");
  EXPECT_EQ((--doc->end()).key(), "omni_graph_impact");
  EXPECT_TRUE(std::filesystem::is_directory(repo.root() / ".zelk" / "reviews"));

  auto text = run_zelk({"pr-review", "--base", "main"}, repo.root(), repo.home());
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("1 Architectural Invariant Violations!"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("PROCEED WITH CAUTION."), std::string::npos);

  // v1 marks the very commit that `main` points to, so the refusal comes from the kind of object
  // and not from its content.
  auto tag = run_zelk({"pr-review", "--base", "v1", "--json"}, repo.root(), repo.home());
  EXPECT_EQ(tag.exit_code, 1);
  EXPECT_NE(tag.err.find("Base is not a commit"), std::string::npos) << tag.err;
  EXPECT_EQ(tag.out, "");

  auto target = repo.outside() / "x";
  // Handed to git as an argument, this base would be an option that writes a file. The attached
  // "=" makes the command line take it as the value of --base, and no file may appear.
  auto dash = run_zelk({"pr-review", "--base=--output=" + target.string(), "--json"}, repo.root(), repo.home());
  EXPECT_EQ(dash.exit_code, 1);
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace

namespace {

using zelk_e2e::run_zelk;

TEST(CliPrReviewE2E, ReplayRunAndReportThroughTheCommandLine) {
  zelk_test::GitRepo repo;
  feature_branch(repo);
  auto r = run_zelk({"replay", "run", "--objective", "tidy up", "--agents=nope", "--base", "main", "--json"}, repo.root(),
                    repo.home());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc) << r.out;
  // An agent that can't be found is reported in its run's entry, and the replay as a whole still
  // succeeds.
  EXPECT_EQ((*doc)["runs"][0]["available"], false);
  auto shown = run_zelk({"replay", "report", (*doc)["id"].get<std::string>()}, repo.root(), repo.home());
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("tidy up"), std::string::npos);
  auto outside = run_zelk({"replay", "report", "../../x"}, repo.root(), repo.home());
  EXPECT_EQ(outside.exit_code, 1);
  // Status 2 marks a value the command line can't parse, while the report id above got through
  // parsing and was turned down with 1.
  EXPECT_EQ(run_zelk({"replay", "run", "--timeout-secs", "soon"}, repo.root(), repo.home()).exit_code, 2);
  EXPECT_EQ(repo.git({"branch", "--list", "zelk-replay/*"}), "");
}

}  // namespace
