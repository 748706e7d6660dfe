// `zelk resume <branch>` in a real repository: a dirty tree is refused before
// any switch, a branch is switched to, one that does not exist fails, and the
// sessions recorded on the branch are shown with their condensed transcript.

#include <sstream>

#include <gtest/gtest.h>

#include "continuity/branch_resume/branch_resume.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace br = zelk::branch_resume;

// Fixture with two branches: main holds a.txt, and feat/auth adds b.txt in one more commit. Tests
// seed sessions with record, run the command through resume, then look at the captured text in out
// and at the branch given by head.
class BranchResume : public ::testing::Test {
 protected:
  BranchResume() {
    // Ignoring .zelk/ keeps the recorded sessions from making the tree count as changed. The
    // build/ entry serves the ignored case of the first test.
    repo.write(".gitignore", ".zelk/\nbuild/\n");
    repo.write("a.txt", "one\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "start"});
    // Renames whatever first branch git created, so the later checkouts of main do not depend on
    // the machine's default branch name.
    repo.git({"branch", "-M", "main"});
    repo.git({"checkout", "-q", "-b", "feat/auth"});
    repo.write("b.txt", "two\n");
    repo.git({"add", "-A"});
    repo.git({"commit", "-q", "-m", "side"});
    // Leaves HEAD off feat/auth, so the first resume of that branch has a switch to make.
    repo.git({"checkout", "-q", "main"});
    ctx = zelk::repo::Context::at(repo.root());
  }

  zelk::Result<void> resume(const std::string& branch) {
    std::ostringstream o;
    auto done = br::resume_branch(ctx, branch, 1, o, false);
    // Replaced on each call, so a test sees only the latest run. Colour is off, which lets the
    // expected strings be plain text.
    out = o.str();
    return done;
  }
  std::string head() const { return repo.git({"rev-parse", "--abbrev-ref", "HEAD"}); }

  // Stores one session on feat/auth and appends its transcript entry by entry. It returns void
  // because the ASSERT macros need that; a failed one leaves this helper but not the calling test.
  void record(const std::string& id, std::size_t transcript_lines) const {
    const zelk::session::SessionDerudur store(ctx, 1);
    zelk::session::AgentSession s;
    s.session_id = id;
    s.agent_id = "claude";
    s.branch = "feat/auth";
    s.files_touched = {"a.txt", "b.txt"};
    s.checkpoint_count = 3;
    s.first_prompt = "add login";
    s.summary = zelk::session::SessionSummary{"auth flow", "half done", {}, {}, {"tests", "docs"}};
    ASSERT_TRUE(store.save_session(s).has_value());
    for (std::size_t i = 0; i < transcript_lines; ++i) {
      // Even turns come from the user and odd ones from the assistant, which is why turns 0 and 14
      // are expected with the [U] mark.
      zelk::session::TranscriptEntry e{i % 2 ? "assistant" : "user", "turn " + std::to_string(i), 1, id};
      ASSERT_TRUE(zelk::fs::append_line(store.transcript_path(id), zelk::session::transcript_line(e)).has_value());
    }
  }

  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  std::string out;
};

TEST_F(BranchResume, ChangesStopItBeforeAnySwitch) {
  const std::string refused = "  ⚠ You have uncommitted changes. Commit or stash them first.\n  ↳ Run: git stash or git commit\n";
  struct Case {
    const char* name;
    const char* path;
    bool refused;
  };
  // The first two cases cover a file git does not know and an edit to a tracked one. The third
  // writes under build/, which must not hold the switch back.
  const Case cases[] = {{"untracked", "new.txt", true}, {"modified", "a.txt", true}, {"ignored", "build/x.o", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo.write(c.path, "changed\n");
    auto done = resume("feat/auth");
    ASSERT_TRUE(done.has_value()) << done.error().message;
    // Comparing the two booleans checks both directions: the warning must appear when refused and
    // be absent otherwise.
    EXPECT_EQ(out.find(refused) != std::string::npos, c.refused) << out;
    EXPECT_EQ(head(), c.refused ? "main" : "feat/auth");
    // Returns to the starting state for the next case: the forced checkout drops the edit to
    // a.txt, and the clean removes new.txt and the ignored build/ directory but spares .zelk.
    repo.git({"checkout", "-q", "-f", "main"});
    repo.git({"clean", "-qfdx", "-e", ".zelk"});
    repo.git({"checkout", "-q", "--", "."});
  }
}

TEST_F(BranchResume, SwitchesOnceAndNamesAMissingBranch) {
  ASSERT_TRUE(resume("feat/auth").has_value());
  EXPECT_TRUE(out.starts_with("\n🔄 Resuming work on branch: feat/auth\n\n  ↳ Switching to branch feat/auth...\n"
                              "  ✓ Switched to feat/auth\n"))
      << out;
  EXPECT_EQ(head(), "feat/auth");
  // b.txt exists only on feat/auth, so reading it shows that the files were updated and not just
  // HEAD.
  EXPECT_EQ(zelk::fs::read_file(repo.root() / "b.txt").value_or(""), "two\n");
  EXPECT_NE(out.find("\n  ↳ No previous sessions found on this branch.\n  ↳ Starting fresh."), std::string::npos);
  // Already there: nothing is switched or said about it.
  ASSERT_TRUE(resume("feat/auth").has_value());
  // The fragment matches both "Switching" and "Switched", so one search rules out either message.
  EXPECT_EQ(out.find("Switch"), std::string::npos) << out;

  auto missing = resume("nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Branch 'nope' not found. Check with: git branch -a");
  // The lookup fails before the checkout, so HEAD stays on the branch reached earlier.
  EXPECT_EQ(head(), "feat/auth");
}

TEST_F(BranchResume, SessionsAndTheCondensedTranscript) {
  struct Case {
    std::size_t lines;
    bool more;
  };
  // The two sizes sit on either side of the kContextLines limit: 15 lines fit exactly, and 16
  // leave one to be counted.
  for (const Case c : {Case{15, false}, Case{16, true}}) {
    SCOPED_TRACE(c.lines);
    const std::string id = "s" + std::to_string(c.lines);
    // Clears the session of the previous case, since the expected text says that exactly one was
    // found.
    std::filesystem::remove_all(repo.root() / ".zelk");
    record(id, c.lines);
    ASSERT_TRUE(resume("feat/auth").has_value());
    EXPECT_NE(out.find("\n  📋 Found 1 previous session(s) on this branch:\n\n"
                       "    ● " + id + " — claude (2 files, 3 checkpoints)\n"
                       "      ↳ \"add login\"\n"
                       "      ↳ Intent: auth flow\n"
                       "      ↳ Outcome: half done\n"
                       "      ↳ Open items:\n        - tests\n        - docs\n\n"
                       "  📝 Last session context (condensed):\n\n    [U] turn 0\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("    [U] turn 14\n"), std::string::npos) << out;
    // Turn 15 is the sixteenth line: the shorter transcript does not have it and the longer one
    // has it cut off.
    EXPECT_EQ(out.find("turn 15"), std::string::npos) << out;
    // Checking the very end of the output proves that the count follows the last shown line and
    // that nothing comes after it.
    EXPECT_EQ(out.ends_with("    [U] turn 14\n    ↳ ... (1 more lines)\n"), c.more) << out;
    EXPECT_EQ(out.ends_with("    [U] turn 14\n"), !c.more) << out;
    repo.git({"checkout", "-q", "main"});
  }
}

}  // namespace
