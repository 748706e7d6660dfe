// The intent contract end to end: approve arms the pre-commit hook with this
// zelk, a real `git commit` that drops a protected export is refused with its
// dependents, restore-symbol puts it back and stages it, and the commit then
// passes; the hook's GIT_INDEX_FILE is the index judged.

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_repo_test.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

using zelk_e2e::Env;
using zelk_e2e::Ran;

constexpr const char* kLib =
    "export function helper(x: number): number {\n  return x + 1;\n}\n\n"
    "/** Doubles after helping. */\n"
    "export function keepMe(x: number): number {\n  return helper(x) * 2;\n}\n\n"
    "export function caller(): number {\n  return keepMe(3);\n}\n";

// Each test starts from a repository whose single commit holds kLib. The helpers zelk and git both
// go through run, so the program, git and the hook that git starts see the same environment.
class CliContractE2E : public zelk_e2e::RepoTest {
 protected:
  // The commit matters as much as the file: approve takes its baseline from HEAD and refuses to
  // work in a repository without one.
  CliContractE2E() {
    repo.write("lib.ts", kLib);
    repo.git({"add", "."});
    repo.git({"commit", "-qm", "base"});
  }

  // Every program here, git and the hooks it runs included: no skip switch, the repository's own
  // index, a fixed author.
  Ran run(const std::string& program, const std::vector<std::string>& args, const Env& extra = {},
          const std::optional<stdfs::path>& cwd = std::nullopt) const {
    // A ZELK_SKIP inherited from the caller's shell would let refused commits through, and an
    // inherited GIT_INDEX_FILE would send git add to some other index. GIT_CONFIG_NOSYSTEM keeps
    // the machine's system-wide git settings out of the result.
    const Env own = {{"ZELK_SKIP", std::nullopt},
                     {"GIT_INDEX_FILE", std::nullopt},
                     {"GIT_CONFIG_NOSYSTEM", "1"},
                     {"GIT_AUTHOR_NAME", "Test"},
                     {"GIT_AUTHOR_EMAIL", "t@example.com"},
                     {"GIT_COMMITTER_NAME", "Test"},
                     {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    // The test's own values come second so that they win over the defaults. The cases that set
    // ZELK_SKIP or GIT_INDEX_FILE depend on this order.
    return RepoTest::run(program, args, zelk_e2e::joined(own, extra), cwd);
  }
  Ran zelk(const std::vector<std::string>& args, const Env& extra = {},
           const std::optional<stdfs::path>& cwd = std::nullopt) const {
    return run(ZELK_BIN, args, extra, cwd);
  }
  // Returns status and both streams, where repo.git hands back just text, so a commit that is
  // meant to fail can be examined.
  Ran git(const std::vector<std::string>& args) const { return run("git", args); }
  std::string head() const { return repo.git({"rev-parse", "HEAD"}); }

  // Changes the working file and leaves staging to the caller, which lets one test use git add and
  // another commit -a. Since caller keeps its call to keepMe, the report has a dependent to name.
  void drop_keep_me() const {
    std::string text = kLib;
    const auto a = text.find("/** Doubles");
    const auto b = text.find("export function caller");
    // Removes the half-open range from the doc comment up to, but not including, caller. Both
    // offsets were taken from the unedited text, so the erase has to come before the replacement
    // below, which lengthens the text.
    text.erase(a, b - a);
    text.replace(text.find("x + 1"), 5, "x + 10");  // an allowed change rides along
    repo.write("lib.ts", text);
  }
};

// The steps build on one another: approval fixes the baseline before lib.ts changes, the refused
// commit leaves its change staged for the JSON check, and the restore repairs that same index for
// the final commit.
TEST_F(CliContractE2E, ArmedCommitIsRefusedThenRestoredAndPasses) {
  auto approved = zelk({"intent-contract", "approve", "--goal", "tune helper", "--allow", "helper", "--protect",
                        "keepMe"});
  ASSERT_EQ(approved.status, 0) << approved.err;
  // Report labels are padded to 34 columns, and the spaces are part of the match. "Unexpected
  // functions changed", for instance, has 28 characters and is followed by 6 spaces.
  EXPECT_NE(approved.out.find("Commit gate                       armed on pre-commit"), std::string::npos);
  const std::string hook = zelk_test::read_text(repo.root() / ".git/hooks/pre-commit");
  EXPECT_TRUE(hook.starts_with("#!/bin/sh\n"));
  EXPECT_NE(hook.find(std::string("    \"") + ZELK_BIN + "\" verify-intent --staged\n"), std::string::npos);
  // git ignores a hook that is not executable, so the mode matters as much as the text. Masking
  // with perms::all compares the nine rwx bits and leaves out setuid, setgid and sticky.
  EXPECT_EQ(stdfs::status(repo.root() / ".git/hooks/pre-commit").permissions() & stdfs::perms::all,
            static_cast<stdfs::perms>(0755));
  // Approving again leaves the hook as it is.
  ASSERT_EQ(zelk({"intent-contract", "approve", "--goal", "tune helper", "--allow", "helper", "--protect", "keepMe"})
                .status,
            0);
  // Comparing the whole text catches a second copy of the zelk lines as well as a rewritten one.
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".git/hooks/pre-commit"), hook);

  const std::string before = head();
  drop_keep_me();
  repo.git({"add", "lib.ts"});
  auto refused = git({"commit", "-m", "drop keepMe"});
  EXPECT_EQ(refused.status, 1);
  // An unchanged HEAD proves that no commit was made, which the exit status alone would not.
  EXPECT_EQ(head(), before);
  // git hands a hook's standard output to its own standard error.
  EXPECT_NE(refused.err.find("INTENT VERIFICATION FAILED"), std::string::npos) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("  Deleted exported function:\n  keepMe()\n"), std::string::npos);
  EXPECT_NE(refused.err.find("Affected code  keepMe()\n    caller()   lib.ts\n"), std::string::npos);

  // A refused commit leaves the index as it was, so running the check by hand judges the same
  // change. A violation is still a full result: the status is 1, but the JSON goes to standard
  // output.
  auto json = zelk({"verify-intent", "--staged", "--json"});
  EXPECT_EQ(json.status, 1);
  auto doc = zelk::json::parse(json.out);
  ASSERT_TRUE(doc) << json.out;
  EXPECT_EQ((*doc)["passed"], false);
  // helper changed too, but approval allowed it, so it is listed as requested.
  EXPECT_EQ((*doc)["requested_changed"], zelk::Json::array({"helper"}));
  EXPECT_EQ((*doc)["dependents"]["keepMe"]["defined_in"], "lib.ts");
  EXPECT_EQ((*doc)["dependents"]["keepMe"]["dependents"][0]["symbol"], "caller");

  auto restored = zelk({"restore-symbol", "keepMe"});
  EXPECT_EQ(restored.status, 0) << restored.out << restored.err;
  // helper stands just before keepMe in kLib, so the function returns to its old place and is not
  // appended at the end.
  EXPECT_NE(restored.out.find("Reinserted after                  helper\n"), std::string::npos) << restored.out;
  EXPECT_NE(restored.out.find("INTENT VERIFIED"), std::string::npos);
  EXPECT_EQ(repo.git({"diff", "--name-only"}), "");  // staged
  EXPECT_NE(zelk_test::read_text(repo.root() / "lib.ts").find("/** Doubles after helping. */\nexport function keepMe"),
            std::string::npos);

  // With nothing to restore the command fails, and even under --json the message goes to standard
  // error. A reader of standard output gets no half-made document.
  auto again = zelk({"restore-symbol", "keepMe", "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_NE(again.err.find("COULD NOT RESTORE keepMe is already present in lib.ts."), std::string::npos);

  // No git add comes before this commit, so it relies on the restore having staged its work. The
  // change to "x + 10" must also have survived: had the restore put back the whole old file, the
  // index would equal HEAD and git would refuse an empty commit.
  auto passed = git({"commit", "-m", "tune helper"});
  EXPECT_EQ(passed.status, 0) << passed.out << passed.err;
  EXPECT_NE(head(), before);
  EXPECT_NE(passed.err.find("INTENT VERIFIED"), std::string::npos);
}

TEST_F(CliContractE2E, TheHooksIndexIsTheOneJudged) {
  ASSERT_EQ(zelk({"intent-contract", "approve", "--goal", "g", "--protect", "keepMe"}).status, 0);
  const std::string before = head();
  // `git commit -a` stages into an index of its own and names it in GIT_INDEX_FILE; the
  // repository's index still holds keepMe.
  drop_keep_me();
  auto refused = git({"commit", "-a", "-m", "drop"});
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_EQ(head(), before);
  // The working file still lacks keepMe here, so a pass also shows that verify-intent reads the
  // index even without --staged.
  EXPECT_EQ(zelk({"verify-intent"}).status, 0);  // the repository's own index is untouched

  // The same through a temporary index named by hand.
  const std::string tmp_index = (repo.outside() / "tmp-index").string();
  // Starting from a copy of the real index means that the git add below changes one entry and
  // keeps the rest. The copy lies outside the work tree, so it cannot show up as an untracked
  // file.
  ASSERT_EQ(run("cp", {(repo.root() / ".git/index").string(), tmp_index}).status, 0);
  ASSERT_EQ(run("git", {"add", "lib.ts"}, {{"GIT_INDEX_FILE", tmp_index}}).status, 0);
  EXPECT_EQ(zelk({"verify-intent"}, {{"GIT_INDEX_FILE", tmp_index}}).status, 1);
  // A value made of spaces counts as unset: the check falls back to the repository's index, which
  // still has keepMe, and passes.
  EXPECT_EQ(zelk({"verify-intent"}, {{"GIT_INDEX_FILE", "  "}}).status, 0);

  // ZELK_SKIP=1 lets the commit through.
  auto skipped = run("git", {"commit", "-a", "-m", "skip"}, {{"ZELK_SKIP", "1"}});
  // This is the same commit -a that was refused above, with the contract still in force. The
  // variable reaches the hook through git's environment.
  EXPECT_EQ(skipped.status, 0) << skipped.err;
}

// Walks one repository through no contract, a damaged one, one with an unknown baseline and one
// with a cut call. Each approval replaces the contract left by the stage before, so the order
// cannot be changed freely.
TEST_F(CliContractE2E, VerifyStatusesAndMessages) {
  auto none = zelk({"verify-intent"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "— no approved intent on record — nothing to verify against.\n");
  EXPECT_EQ(zelk({"verify-intent", "--json"}).out, "{\"status\":\"no_contract\"}\n");

  stdfs::create_directories(repo.root() / "sub");
  // The check has to run at the top of the repository. From a subdirectory it fails instead of
  // reporting that there is no contract, which would have passed.
  auto sub = zelk({"verify-intent"}, {}, repo.root() / "sub");
  EXPECT_EQ(sub.status, 1);
  EXPECT_EQ(sub.err, "✗ not a git repository.\n");

  // A contract that does not read keeps the gate shut.
  zelk_test::write_text(repo.root() / ".zelk/intent_contract.json", "{\"goal\": \"g\",");
  // The first element spells out its type so that the loop can deduce it, and the second then
  // converts from bare braces.
  for (const auto& args : {std::vector<std::string>{"verify-intent"}, {"verify-intent", "--json"}}) {
    auto damaged = zelk(args);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.out, "");
    EXPECT_NE(damaged.err.find(".zelk/intent_contract.json cannot be read: "), std::string::npos) << damaged.err;
  }
  // For show, an unreadable contract is the same as none and prints null, whereas verify-intent
  // treats the two differently.
  EXPECT_EQ(zelk({"intent-contract", "show", "--json"}).out, "null\n");

  // The baseline is not looked up at approval. An id that names no commit is accepted here and
  // fails later, when verify-intent has to read it.
  auto missing = zelk({"intent-contract", "approve", "--goal", "g", "--baseline", "0123456789abcdef0123456789abcdef01234567",
                       "--no-hook", "--json"});
  ASSERT_EQ(missing.status, 0);
  auto doc = zelk::json::parse(missing.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["gate_armed"], false);
  // The error key is left out when the hook was declined with --no-hook. It appears when arming
  // was tried and failed, so a caller can tell the two apart.
  EXPECT_FALSE(doc->contains("gate_error"));
  EXPECT_FALSE(stdfs::exists(repo.root() / ".git/hooks/pre-commit"));
  auto gone = zelk({"verify-intent", "--json"});
  EXPECT_EQ(gone.status, 1);
  EXPECT_TRUE(gone.err.starts_with("✗ could not read the approved baseline: ")) << gone.err;

  // A protected function still present whose only caller stopped calling it: a cut call.
  ASSERT_EQ(zelk({"intent-contract", "approve", "--goal", "g", "--protect", "keepMe", "--no-hook"}).status, 0);
  std::string text = kLib;
  // "return keepMe(3);" is 17 characters long. keepMe itself stays as it was, so the finding comes
  // from the missing call alone.
  text.replace(text.find("return keepMe(3);"), 17, "return 6;");
  repo.write("lib.ts", text);
  repo.git({"add", "lib.ts"});
  auto cut = zelk({"verify-intent", "--json"});
  EXPECT_EQ(cut.status, 1);
  auto cut_doc = zelk::json::parse(cut.out);
  ASSERT_TRUE(cut_doc) << cut.out;
  EXPECT_EQ((*cut_doc)["severed_calls"], zelk::Json::array({"caller -> keepMe"}));
  EXPECT_EQ((*cut_doc)["violations"][0]["finding"], "protected_call_removed");
  auto cut_text = zelk({"verify-intent"});
  EXPECT_NE(cut_text.out.find("  Call removed, function still present:\n  keepMe()\n"), std::string::npos)
      << cut_text.out;

  // Amending approves removals once each and names every one asked for.
  auto amended = zelk({"intent-contract", "amend", "--approve-removal", "keepMe", "--approve-removal", "keepMe"});
  EXPECT_EQ(amended.status, 0);
  EXPECT_EQ(amended.out, "\nINTENT AMENDED removal approved for: keepMe, keepMe\n\n");
  auto shown = zelk({"intent-contract", "show"});
  // Approving the removal does not take keepMe off the list to preserve, so it stands under both
  // headings.
  EXPECT_NE(shown.out.find("Must preserve                     keepMe\nRemoval approved                  keepMe\n"),
            std::string::npos)
      << shown.out;
}

// With no protected function in the contract, changes outside the agreed scope are reported but do
// not fail the check.
TEST_F(CliContractE2E, AdvisoryOnlyPassesAndApproveNeedsAHead) {
  ASSERT_EQ(zelk({"intent-contract", "approve", "--goal", "g", "--allow", "other", "--path", "src/", "--no-hook"}).status,
            0);
  std::string text = kLib;
  text.replace(text.find("x + 1"), 5, "x + 2");
  repo.write("lib.ts", text);
  repo.git({"add", "lib.ts"});
  auto r = zelk({"verify-intent", "--json"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto doc = zelk::json::parse(r.out);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["passed"], true);
  // helper is not the allowed "other" and lib.ts is not under src/, so one edit gives two findings
  // while passed stays true. The file finding is read at index 1, which makes the order of the
  // list part of the test.
  EXPECT_EQ((*doc)["unexpected_changed"], zelk::Json::array({"helper"}));
  EXPECT_EQ((*doc)["violations"][1]["finding"], "out_of_scope_file");
  EXPECT_EQ((*doc)["dependents"], zelk::Json::object());
  // The report copies this summary into its Tests row as it stands; no tests are run for it.
  zelk_test::write_text(repo.root() / ".zelk/test_result.json", R"({"summary": "12 passed"})");
  auto human = zelk({"verify-intent", "--staged"});
  EXPECT_EQ(human.status, 0);
  EXPECT_NE(human.out.find("Unexpected functions changed      1\nProtected exports removed         0\n"
                           "Tests                             12 passed\n"),
            std::string::npos)
      << human.out;

  // A hooks directory that cannot be made leaves the contract written and says why.
  zelk_test::write_text(repo.root() / "not-a-dir", "x");
  // The path runs through a regular file, so making the directory fails for any user, root
  // included. Permission bits would not stop root.
  repo.git({"config", "core.hooksPath", "not-a-dir/hooks"});
  auto unarmed = zelk({"intent-contract", "approve", "--goal", "g2", "--json"});
  EXPECT_EQ(unarmed.status, 0);
  auto unarmed_doc = zelk::json::parse(unarmed.out);
  ASSERT_TRUE(unarmed_doc) << unarmed.out;
  EXPECT_EQ((*unarmed_doc)["gate_armed"], false);
  EXPECT_TRUE((*unarmed_doc)["gate_error"].is_string());
  // Finding g2 on disk shows that the new contract was saved even though the hook could not be
  // installed.
  EXPECT_NE(zelk_test::read_text(repo.root() / ".zelk/intent_contract.json").find("\"goal\": \"g2\""),
            std::string::npos);
  auto unarmed_text = zelk({"intent-contract", "approve", "--goal", "g3"});
  EXPECT_NE(unarmed_text.out.find("Commit gate                       not armed — "), std::string::npos)
      << unarmed_text.out;

  // Without a commit there is no baseline to take.
  zelk_test::TempDir empty;
  // A second repository is needed because the fixture's own already has a commit.
  zelk_test::git_init(empty.path());
  auto none = zelk({"intent-contract", "approve", "--goal", "g"}, {}, empty.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "✗ no HEAD to take a baseline from — make one commit first.\n");
  EXPECT_FALSE(stdfs::exists(empty.path() / ".zelk/intent_contract.json"));
  // With a baseline given, HEAD is not needed. The name v1 exists nowhere in this repository and
  // is recorded unchecked.
  auto given = zelk({"intent-contract", "approve", "--goal", "g", "--baseline", "v1"}, {}, empty.path());
  EXPECT_EQ(given.status, 0) << given.err;
  EXPECT_NE(given.out.find("Baseline                          v1\n"), std::string::npos) << given.out;
}

}  // namespace
