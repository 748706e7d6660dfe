// Turning on tracking: real repositories, a stand-in `zelk enable` and the
// built zelk.

#include "cmd_zelk_track/track.hpp"

#include <gtest/gtest.h>

#include "zelk_test/hostile.hpp"
#include "zelk_test/waiting.hpp"
#include "zelkrun/zelkrun_support.hpp"

namespace zelk_shell {
namespace {

// These tests run zelk_ensure_tracked and zelk_git_init_and_track on temporary folders and check
// the reply together with what is left on disk. The commands take their state from the repository
// itself: the pre-commit hook decides whether `zelk enable` has to run, and the opening line of
// the block in the exclude file decides whether the block is added. A stub plays the enable step,
// succeeding by installing the hook or failing with chosen output. Other checks call the track
// functions directly, and a last test uses the built program where ZELK_BUILT_ZELK is defined. The
// block below is compared byte for byte.
const std::string kBlock =
    "# >>> zelk (ADE local-only, do not commit) >>>\n/.zelk/\n/.mcp.json\n/.claude/settings.local.json\n"
    "/.gemini.intent\n/.claude.intent\n/.zelk.intent\n# <<< zelk (ADE local-only) <<<\n";

// `zelk enable` that installs the capture hook the way the program does.
const std::string kEnableInstalls =
    "mkdir -p .zelk .git/hooks && printf '#!/bin/sh\\n# ZELK SEMANTIC ENGINE\\n' > .git/hooks/pre-commit";

class ShellTrack : public ZelkRun {
 protected:
  // The root is a parameter because several tests track a folder other than the fixture's
  // repository, and the command name selects between tracking alone and creating the repository
  // first.
  Json track(const stdfs::path& root, const char* command = "zelk_ensure_tracked") {
    return ok(command, {{"repoRoot", root.string()}});
  }
  // Reads the exclude file of the fixture's own repository only; the linked work tree test reads
  // the common one by its path.
  std::string exclude() const { return slurp(repo.root() / ".git" / "info" / "exclude"); }
};

TEST_F(ShellTrack, AFolderThatIsNoDirectoryOrNoRepositoryChangesNothing) {
  // One path is a regular file and the other is never created; both must give the same error from
  // both commands.
  const stdfs::path file = repo.root() / "README", missing = repo.root() / "nope";
  spit(file, "x");
  // This stub would leave a hook and a log line if it ran, so the empty log checked further down
  // shows that neither the refused paths nor the plain folder reached it.
  stub(kEnableInstalls);
  for (const char* command : {"zelk_ensure_tracked", "zelk_git_init_and_track"})
    for (const stdfs::path& p : {file, missing})
      EXPECT_EQ(err(command, {{"repoRoot", p.string()}}), "Not a directory: " + p.string()) << command;

  const stdfs::path plain = repo.outside() / "plain";
  spit(plain / "notes.txt", "n");
  const auto before = zelk_test::snapshot(plain);
  // A folder without Git is a normal reply with is_git false and a text for the user, not an
  // error, and the snapshot taken before must still match afterwards.
  EXPECT_EQ(track(plain), Json::parse(R"({"repo_root":")" + plain.string() + R"(","is_git":false,"tracked":false,)"
                                      R"("newly_enabled":false,"wired":false,"detail":"This folder isn't a Git repository yet. Zelk tracks changes on top of Git — turn it on to start.",)"
                                      R"("stale_cli":null,"privacy_path":null,"raw_detail":null})"));
  EXPECT_EQ(zelk_test::snapshot(plain), before);
  EXPECT_EQ(calls(), "");

  // The second command creates the repository and then goes on to enable tracking. The log still
  // starts empty here, so its single line belongs to this call.
  Json made = track(plain, "zelk_git_init_and_track");
  EXPECT_TRUE(stdfs::is_directory(plain / ".git"));
  EXPECT_EQ(made["is_git"], true);
  EXPECT_EQ(made["tracked"], true);
  EXPECT_EQ(made["newly_enabled"], true);
  EXPECT_EQ(made["detail"], nullptr);
  EXPECT_EQ(calls(), "enable|--quiet\n");
}

TEST_F(ShellTrack, EnableRunsOnlyWhileTheHookIsMissingAndTheExcludeBlockIsWrittenOnce) {
  spit(repo.root() / ".git" / "info" / "exclude", "*.log");  // no final line feed
  stub(kEnableInstalls);
  Json first = track(repo.root());
  EXPECT_EQ(first["tracked"], true);
  EXPECT_EQ(first["newly_enabled"], true);
  EXPECT_EQ(first["wired"], true) << first.dump();
  EXPECT_EQ(first["detail"], nullptr);
  // A line feed has to be added after "*.log" first; without it the block's opening line would run
  // on from the user's pattern and spoil both.
  EXPECT_EQ(exclude(), "*.log\n" + kBlock);

  // The hook from the first call is still there, so enable is not run again: the log keeps its
  // single line and newly_enabled is false although tracked is true.
  Json second = track(repo.root());
  EXPECT_EQ(second["tracked"], true);
  EXPECT_EQ(second["newly_enabled"], false);
  EXPECT_EQ(calls(), "enable|--quiet\n");
  EXPECT_EQ(exclude(), "*.log\n" + kBlock);

  // An edited block is the user's: only its opening line is looked for.
  const std::string edited = "# >>> zelk (ADE local-only, do not commit) >>>\n/.zelk/\n";
  // This block lacks most of its entries and its closing line, yet must stay as it is. Since the
  // opening line alone marks it as present, changing that text would add a second block to
  // repositories that already have the old one.
  spit(repo.root() / ".git" / "info" / "exclude", edited);
  track(repo.root());
  EXPECT_EQ(exclude(), edited);
}

TEST_F(ShellTrack, AFailedEnableIsExplainedInPlainWords) {
  struct Case {
    std::string name, body, version;
    bool hook_after;
    Json detail, raw;
    bool stale;
  };
  const std::string fda =
      "macOS is keeping Zelk out of this folder — switch Zelk on under System Settings › Privacy & Security › Full "
      "Disk Access, then try again. Folders like Documents and Desktop are protected, and Zelk cannot ask for them "
      "itself.";
  // The order of the explanations matters: an outdated version wins over any error text, and a
  // refused permission wins over a missing file. Otherwise the detail quotes the first line that
  // is not blank, trimmed, while raw_detail keeps the whole text trimmed only at its ends, so
  // "hooks are locked" stands against "hooks are locked  \nmore". Standard output serves when the
  // error output is empty. In the last case enable exits with 1 but the hook is there, so the
  // project counts as tracked and nothing is explained.
  const Case cases[] = {
      {"both texts", "echo 'Operation not permitted; No such file or directory' >&2; exit 1", "0.19.55", false, fda,
       "Operation not permitted; No such file or directory", false},
      {"linked copy", "echo 'Not a directory (os error 20)' >&2; exit 1", "0.19.55", false,
       "This folder is a linked copy of another project, and the version of Zelk installed on this computer can't "
       "switch itself on inside one. Update Zelk from Settings, then try again.",
       "Not a directory (os error 20)", false},
      {"first line", "printf '\\n  hooks are locked  \\nmore\\n' >&2; exit 2", "0.19.55", false,
       "Zelk couldn't switch on for this project. It said: hooks are locked", "hooks are locked  \nmore", false},
      {"stdout only", "echo 'from stdout'; exit 1", "0.19.55", false,
       "Zelk couldn't switch on for this project. It said: from stdout", "from stdout", false},
      {"blank", "printf '\\n\\n' >&2; exit 1", "0.19.55", false,
       "Zelk's setup step stopped without saying why. Try again, and if it keeps happening reopen the project.",
       nullptr, false},
      {"stale outranks texts", "echo 'Operation not permitted' >&2; exit 1", "0.18.2", false,
       "Zelk's helper on this computer is version 0.18.2 and this app needs 0.19.55. The old one can't switch "
       "tracking on — updating it fixes this.",
       "Operation not permitted", true},
      {"hook found after failing", kEnableInstalls + "; exit 1", "0.19.55", true, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    // Each case needs a repository of its own, because a hook left by one case would keep enable
    // from running in the next.
    zelk_test::GitRepo fresh;
    stub(c.body, c.version);
    Json s = track(fresh.root());
    EXPECT_EQ(s["tracked"], c.hook_after) << c.name;
    // This is false even when the hook appeared, since enable itself reported failure.
    EXPECT_EQ(s["newly_enabled"], false) << c.name;
    EXPECT_EQ(s["detail"], c.detail) << c.name;
    EXPECT_EQ(s["raw_detail"], c.raw) << c.name;
    if (c.stale)
      EXPECT_EQ(s["stale_cli"], Json::parse(R"({"installed":"0.18.2","expected":"0.19.55","path":")" +
                                            (bin / "zelk").string() + "\"}"))
          << c.name;
    else
      EXPECT_EQ(s["stale_cli"], nullptr) << c.name;
  }

  use_zelk(bin / "missing");
  Json s = track(repo.root());
  EXPECT_EQ(s["tracked"], false);
  EXPECT_EQ(s["detail"], "Zelk's helper isn't installed on this computer, so there was nothing to switch on. Install "
                         "it, then try again.");
  // Only the start is compared, as the rest is the reason why the program could not be started.
  EXPECT_TRUE(s["raw_detail"].get<std::string>().starts_with("couldn't start Zelk (" + (bin / "missing").string() + "): "))
      << s.dump();
}

TEST_F(ShellTrack, ALinkedWorktreeIsProbedThroughBothGitDirectories) {
  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  // The linked work tree is checked out from a commit, so one has to exist before it is added.
  repo.git({"commit", "-qm", "one"});
  const stdfs::path wt = repo.outside() / "wt";
  repo.git({"worktree", "add", "-q", wt.string()});
  const auto common = stdfs::canonical(repo.root() / ".git");
  // A linked work tree keeps its Git data elsewhere, so three places need access: the tree, the
  // common Git directory and the tree's own entry below it. For an ordinary repository the root is
  // enough, because `.git` lies inside it.
  EXPECT_EQ(track::access_paths(wt), (std::vector<stdfs::path>{wt, common, common / "worktrees" / "wt"}));
  EXPECT_EQ(track::access_paths(repo.root()), std::vector<stdfs::path>{repo.root()});
  EXPECT_FALSE(track::first_refused(track::access_paths(wt)));

  // The exclude file of a linked work tree is the common one git names.
  stub(kEnableInstalls);
  // In a linked work tree `.git` is a file, so the stub cannot create .git/hooks there and tracked
  // is not checked. The exclude block is expected all the same, so writing it does not depend on
  // enable succeeding.
  Json s = track(wt);
  EXPECT_EQ(s["is_git"], true);
  EXPECT_EQ(s["privacy_path"], nullptr);
  EXPECT_NE(slurp(common / "info" / "exclude").find(kBlock), std::string::npos);

  // The blocked path comes first and the project root second. When they are equal the message
  // speaks of the project's folder, and the path is shown as given, with its ".." left in.
  EXPECT_EQ(track::privacy_message(repo.root() / "x" / "..", repo.root() / "x" / ".."),
            "macOS is blocking Zelk from this project's folder — switch Zelk on under System Settings › Privacy & "
            "Security › Full Disk Access, then try again. Zelk cannot ask for this itself. Blocked: " +
                (repo.root() / "x" / "..").string());
  // Here the blocked path lies outside the project, which selects the wording about the Git
  // folder.
  EXPECT_NE(track::privacy_message(common, wt).find("this project's Git folder, which lives outside the project"),
            std::string::npos);
}

// The exclude file and the hook are repository files: a link planted there
// must not carry a write out, and a FIFO must not stall the check.
TEST_F(ShellTrack, HostileExcludeAndHookFilesNeitherLeakNorHang) {
  const stdfs::path outside = repo.outside() / "elsewhere.txt";
  spit(outside, "precious\n");
  stdfs::create_directories(repo.root() / ".git" / "info");
  // An exclude file may already exist from the repository's creation, and a link cannot be created
  // over it.
  stdfs::remove(repo.root() / ".git" / "info" / "exclude");
  stdfs::create_symlink(outside, repo.root() / ".git" / "info" / "exclude");
  stdfs::create_directories(repo.root() / ".git" / "hooks");
  // Opening a FIFO for reading blocks until a writer appears, so the hook check has to find out
  // what kind of file this is before reading it.
  ASSERT_EQ(::mkfifo((repo.root() / ".git" / "hooks" / "pre-commit").c_str(), 0644), 0);
  stdfs::create_directories(repo.root() / ".zelk");
  stub("exit 1");
  Json s = track(repo.root());
  EXPECT_EQ(s["tracked"], false);
  // The target is unchanged and the link is still a link: the block was neither written through it
  // nor put in its place.
  EXPECT_EQ(slurp(outside), "precious\n");
  EXPECT_TRUE(stdfs::is_symlink(repo.root() / ".git" / "info" / "exclude"));
  // This text belongs to an enable that failed silently, which shows that the FIFO was not taken
  // for an installed hook and that enable was run.
  EXPECT_EQ(s["detail"], "Zelk's setup step stopped without saying why. Try again, and if it keeps happening reopen the project.");

  // A FIFO where the exclude file belongs is neither waited on nor replaced.
  stdfs::remove(repo.root() / ".git" / "info" / "exclude");
  ASSERT_EQ(::mkfifo((repo.root() / ".git" / "info" / "exclude").c_str(), 0644), 0);
  EXPECT_FALSE(track::ensure_local_exclude(repo.root()));
  EXPECT_EQ(stdfs::status(repo.root() / ".git" / "info" / "exclude").type(), stdfs::file_type::fifo);
  // The path is the hooks directory itself, so this checks that a directory gives no marker
  // either.
  EXPECT_FALSE(track::read_marker(repo.root() / ".git" / "hooks"));
}

// A `.git` that is a FIFO or a link to an endless device is looked at, never
// read from: the check answers at once.
TEST_F(ShellTrack, AGitEntryThatIsNoFileOrDirectoryDoesNotStallTheCheck) {
  stub("exit 1");
  for (const char* kind : {"fifo", "zero"}) {
    zelk_test::TempDir folder;
    const stdfs::path git = folder.path() / ".git";
    if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(git.c_str(), 0644), 0);
    else stdfs::create_symlink("/dev/zero", git);
    // Neither kind of entry can name another Git directory, so the folder is the only path left to
    // check.
    EXPECT_EQ(track::access_paths(folder.path()), std::vector<stdfs::path>{folder.path()});
    const auto context = services.context;
    const int rc = zelk_test::run_bounded([&] {
      auto s = track::ensure_tracked(context, folder.path().string());
      // The mere presence of `.git` makes is_git true, while tracked stays false because there is
      // no hook to find.
      return s && s->is_git && !s->tracked ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << kind;
  }
}

#ifdef ZELK_BUILT_ZELK
TEST_F(ShellTrack, TheBuiltZelkSwitchesTrackingOnAndItsFilesStayOutOfGitStatus) {
  repo.write("a.txt", "a");
  repo.git({"add", "a.txt"});
  repo.git({"commit", "-qm", "one"});
  use_zelk(ZELK_BUILT_ZELK);
  Json s = track(repo.root());
  EXPECT_EQ(s["is_git"], true);
  EXPECT_EQ(s["tracked"], true) << s.dump();
  EXPECT_EQ(s["newly_enabled"], true) << s.dump();
  EXPECT_TRUE(track::capture_present(repo.root()));
  EXPECT_TRUE(stdfs::is_directory(repo.root() / ".zelk"));
  // The program's own files and the MCP entry are hidden; what the agent
  // wiring shares with the team (`.claude/settings.json`) is not.
  const std::string status = repo.git({"status", "--porcelain", "--untracked-files=all"});
  EXPECT_EQ(status.find(".zelk"), std::string::npos) << status;
  EXPECT_EQ(status.find(".mcp.json"), std::string::npos) << status;
  // The file has to exist, or its absence from the status would prove nothing about the exclude
  // block.
  EXPECT_TRUE(stdfs::exists(repo.root() / ".mcp.json"));
  Json again = track(repo.root());
  EXPECT_EQ(again["tracked"], true);
  EXPECT_EQ(again["newly_enabled"], false);
  // The first and last positions of the block agree as long as the second call has not added
  // another copy.
  EXPECT_EQ(exclude().find(kBlock), exclude().rfind(kBlock));
}
#endif

}  // namespace
}  // namespace zelk_shell
