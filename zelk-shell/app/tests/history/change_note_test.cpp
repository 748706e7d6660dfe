/*
 * Covers two commands: one runs the zelk program to get a note on a commit, the other turns a base
 * and a head name into a git range. The first runs a shell script in place of the program, and a
 * test sets its output and exit code before each call that depends on them. The second works on a
 * real repository with two commits, where refs are moved between calls to show which name wins.
 */
#include "cmd_change_note/change_note.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "history/history_support.hpp"
#include "zelk_cli/zelk_program.hpp"

namespace zelk_shell {
namespace {

// A stand-in `zelk` that records its arguments one a line and answers what
// the test put in `reply` (its standard output) and `status`.
class ChangeNote : public HistoryCommands {
 protected:
  ChangeNote() {
    stub = dir.path() / "bin" / "zelk";
    // The script finds its files through its own path, so it works from any current folder. It
    // writes to standard error on success too, and that text must not end up in the note.
    spit(stub, "#!/bin/sh\nd=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$d/args\"\ncat \"$d/reply\"\n"
               "echo 'bad things' >&2\nexit $(cat \"$d/status\")\n");
    ::chmod(stub.c_str(), 0755);
    answer("{}", 0);
    services.context.env["ZELK_BIN"] = stub.string();
    zelk_cli::forget_resolved_zelk();
    stdfs::create_directories(dir.path() / "repo");
  }
  // The stub goes away with the temporary folder, so its path must not stay remembered for later
  // tests in this process.
  ~ChangeNote() override { zelk_cli::forget_resolved_zelk(); }
  void answer(const std::string& reply, int status) {
    spit(stub.parent_path() / "reply", reply);
    spit(stub.parent_path() / "status", std::to_string(status));
  }
  std::string args() const { return slurp(stub.parent_path() / "args"); }
  Json body(std::optional<std::string> sha) const {
    Json j{{"repoRoot", (dir.path() / "repo").string()}};
    if (sha) j["sha"] = *sha;
    return j;
  }
  stdfs::path stub;
};

TEST_F(ChangeNote, TheNoteIsPassedThroughAndTheCommitGoesAfterTheMarker) {
  answer(R"([1,{"a":"b"}])", 0);
  EXPECT_EQ(ok("zelk_change_note", body(std::nullopt)), Json::parse(R"([1,{"a":"b"}])"));
  EXPECT_EQ(args(), "change-note\n--json\n--\nHEAD\n");
  // A blank commit counts as none and falls back to HEAD.
  ok("zelk_change_note", body("   "));
  EXPECT_EQ(args(), "change-note\n--json\n--\nHEAD\n");
  ok("zelk_change_note", body("--output=x"));
  EXPECT_EQ(args(), "change-note\n--json\n--\n--output=x\n");

  // No output with exit code 0 is still an error, as empty text is not JSON.
  answer("", 0);
  EXPECT_TRUE(err("zelk_change_note", body("HEAD")).starts_with("failed to parse change-note JSON: "));
  answer("{}", 3);
  EXPECT_EQ(err("zelk_change_note", body("HEAD")), "zelk change-note exited with 3: bad things");
  EXPECT_EQ(err("zelk_change_note", {{"repoRoot", (dir.path() / "nowhere").string()}}),
            "repo root does not exist: " + (dir.path() / "nowhere").string());
}

TEST_F(ChangeNote, AChildThatNeverEndsIsStopped) {
  // The shell starts a child that inherits its output, so stopping the shell alone could leave a
  // reader waiting for the end of that output.
  spit(stub, "#!/bin/sh\nsleep 600 &\nwait\n");
  auto r = change_note::note(services.context, dir.path() / "repo", std::nullopt, std::chrono::milliseconds(300));
  ASSERT_FALSE(r);
  // The limit is shown in whole seconds, so 300 ms reads as 0.
  EXPECT_EQ(r.error(), "zelk change-note did not finish within 0 s");
}

// Tests point branches at c1 or c2, because a pair of names on the same commit gives null, not a
// range.
class PrRange : public HistoryCommands {
 protected:
  PrRange() {
    repo.write("a", "1");
    repo.git({"add", "a"});
    repo.git({"commit", "-qm", "one"});
    c1 = repo.git({"rev-parse", "HEAD"});
    repo.write("a", "2");
    repo.git({"commit", "-qam", "two"});
    c2 = repo.git({"rev-parse", "HEAD"});
  }
  void ref(const std::string& name, const std::string& commit) { repo.git({"update-ref", name, commit}); }
  Json range(const std::string& base, const std::string& head) {
    return ok("resolve_pr_range", {{"repoRoot", repo.root().string()}, {"baseRef", base}, {"headRef", head}});
  }
  zelk_test::GitRepo repo;
  std::string c1, c2;
};

TEST_F(PrRange, RemoteTrackingNamesComeFirstAndEqualCommitsDoNotCount) {
  ref("refs/heads/feature", c1);  // main is c2
  EXPECT_EQ(range(" main ", "feature\n"), Json("main...feature"));
  ref("refs/remotes/origin/main", c1);
  EXPECT_EQ(range("main", "feature"), Json("main...feature"));  // origin/main and feature are the same commit
  ref("refs/remotes/origin/release", c2);  // no local release branch
  EXPECT_EQ(range("release", "feature"), Json("origin/release...feature"));
  ref("refs/remotes/origin/main", c2);
  ref("refs/remotes/origin/feature", c1);
  // origin/main is now at c2 and origin/feature at c1. They differ, so both remote names win over
  // the local ones.
  EXPECT_EQ(range("main", "feature"), Json("origin/main...origin/feature"));
  // origin/origin/main resolves nothing; the name is then used as written.
  EXPECT_EQ(range("origin/main", "feature"), Json("origin/main...feature"));
  EXPECT_EQ(range("main", "main"), Json(nullptr));
  EXPECT_EQ(range("", "feature"), Json(nullptr));
  // Option-like names are revisions to git and resolve nothing.
  EXPECT_EQ(range("--all", "--branches"), Json(nullptr));
  EXPECT_EQ(range("main", "--git-dir=/tmp"), Json(nullptr));
}

}  // namespace
}  // namespace zelk_shell
