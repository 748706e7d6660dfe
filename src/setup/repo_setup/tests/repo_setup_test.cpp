// The agent choice, .zelk/.gitignore upkeep and untracking committed local
// state, against real git's index.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "setup/repo_setup/repo_setup.hpp"
#include "zelk/fs.hpp"
#include "zelk/repo.hpp"
#include "zelk_test/support.hpp"
#include "zelk_test/waiting.hpp"

namespace {

using namespace zelk::repo_setup;

// Runs the parser over names in different spellings, repeats, blanks and unknown items. The rows
// with `all` and `none` pin that the first deciding item wins.
TEST(RepoSetup, AgentChoiceTable) {
  struct Case {
    const char* text;
    // Compared in order, so `{2, 0}` also checks that the order of first mention is kept.
    std::vector<std::size_t> want;
    const char* error;  // the entry reported, or nullptr
  };
  const Case cases[] = {
      {"claude code,gemini cli", {0, 2}, nullptr},
      {"Gemini-CLI, claude_code , gemini cli", {2, 0}, nullptr},
      {"ClaudeCode", {0}, nullptr},
      {"claude", {}, "claude"},
      {"1", {}, "1"},
      {"cursor, all", {0, 1, 2, 3, 4, 5, 6}, nullptr},
      {"all,nothing", {0, 1, 2, 3, 4, 5, 6}, nullptr},
      {"nothing,all", {}, "nothing"},
      {"vs code,none,all", {}, nullptr},
      {"", {}, nullptr},
      {" , ,, ", {}, nullptr},
      {"aider,  Bad Name  ,cursor", {}, "Bad Name"},
      {"CURSOR , cursor,Cur-sor", {3}, nullptr},
      {"aider", {5}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = parse_agent_choice(c.text);
    // For a row with an error only the message is compared; its `want` is left empty and never
    // read.
    if (c.error) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message, c.error) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

TEST(RepoSetup, GitignoreTemplateAndMissingEntries) {
  // This count has to change together with the entry table.
  EXPECT_EQ(local_state_entries().size(), 45u);
  // The CRDT store and a joined team's downloaded state are per machine.
  EXPECT_NE(gitignore_template().find("\ncrdt/\nbootstrap.json\n"), std::string::npos);
  EXPECT_NE(gitignore_template().find("\nkeys/\n"), std::string::npos);  // content keys lie there in clear
  const std::string tpl = gitignore_template();
  // A byte offset, in which each long dash of the header takes three bytes. Any edit to the
  // header's wording moves it.
  EXPECT_EQ(tpl.find("snapshots/"), 602u);  // the comment comes first

  zelk_test::GitRepo repo;
  std::ostringstream out;
  EXPECT_TRUE(ensure_zelk_gitignore(repo.root(), out));
  EXPECT_FALSE(std::filesystem::exists(repo.root() / ".zelk"));  // nothing without .zelk

  // The missing newline is deliberate input: the first appended entry must still start on its own
  // line.
  repo.write(".zelk/.gitignore", "snapshots/");
  EXPECT_TRUE(ensure_zelk_gitignore(repo.root(), out));
  std::string want = "snapshots/\n";
  // `snapshots/` is already in the file, so the expected additions are the rest of the table in
  // table order.
  for (auto e : local_state_entries().subspan(1)) want.append(e).append("\n");
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/.gitignore"), want);

  // A file of nothing but whitespace counts as blank and is replaced by the template rather than
  // extended.
  repo.write(".zelk/.gitignore", "   \n");
  EXPECT_TRUE(ensure_zelk_gitignore(repo.root(), out));
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/.gitignore"), tpl);

  // The byte `\xff` never occurs in valid UTF-8, so the file must come back byte for byte, without
  // any entry appended.
  repo.write(".zelk/.gitignore", "!sessions/\n\xff\n");
  EXPECT_TRUE(ensure_zelk_gitignore(repo.root(), out));  // not text: left alone
  EXPECT_EQ(zelk_test::read_text(repo.root() / ".zelk/.gitignore"), "!sessions/\n\xff\n");
}

TEST(RepoSetup, EveryLockFileTheStoresTakeIsIgnored) {
  // Each side file a store locks, as the repository's own git judges it.
  zelk_test::GitRepo repo;
  repo.write(".zelk/.gitignore", gitignore_template());
  const zelk::repo::Layout layout(repo.root());
  // The list mixes locks named by an entry of their own with locks covered only through an ignored
  // folder, such as the one below `worktrees/feature/`.
  const std::vector<std::filesystem::path> locks = {
      repo.root() / ".zelk/.sessions.lock", repo.root() / ".zelk/.transcripts.lock", layout.edit_reasons_lock(),
      layout.gitignore_lock(), layout.agent_files_lock(), layout.crews_lock(), layout.loop_graph() / ".lease.lock",
      repo.root() / ".zelk/sentinel/.claims.lock", repo.root() / ".zelk/sentinel/.markers.lock",
      layout.blocks() / ".blocks.lock", layout.board_tasks() / ".board.lock",
      repo.root() / ".zelk/worktrees/feature/.sessions.lock", repo.root() / ".zelk/.memory.json.lock",
      repo.root() / ".zelk/.quorum.json.lock"};
  for (const auto& lock : locks) {
    repo.write(std::filesystem::relative(lock, repo.root()).string(), "");
    const std::string rel = std::filesystem::relative(lock, repo.root()).string();
    // `git check-ignore` prints a path only when it is ignored, so getting the same path back is
    // the proof.
    EXPECT_EQ(repo.git({"check-ignore", rel}), rel) << rel << " would be committed";
  }
  // `--untracked-files=all` lists files one by one instead of folding them into their folder, so a
  // lock that slipped through would show up by name.
  EXPECT_EQ(repo.git({"status", "--porcelain", "--untracked-files=all"}), "?? .zelk/.gitignore");
}

// The test holds the lock while a second thread starts the upkeep, changes the file, and only then
// lets go. The upkeep must work from the changed text, not from what stood there when it was
// called.
TEST(RepoSetup, AnIgnoreFileWrittenMeanwhileKeepsItsLines) {
  zelk_test::GitRepo repo;
  repo.write(".zelk/.gitignore", "snapshots/\n");
  const auto lock_file = zelk::repo::Layout(repo.root()).gitignore_lock();
  auto taken = zelk::fs::FileLock::acquire(lock_file);
  ASSERT_TRUE(taken);
  // Held in an optional so that `reset` can release the lock at a chosen moment, before the scope
  // ends.
  std::optional<zelk::fs::FileLock> held(std::move(*taken));
  std::ostringstream out;
  zelk::Result<void> kept;
  std::thread commit([&] { kept = ensure_zelk_gitignore(repo.root(), out); });
  // The file is changed only once the other thread is seen waiting on the lock, or after ten
  // seconds without that.
  const bool waited = zelk_test::wait_for_flock_waiters(lock_file, 1, std::chrono::seconds(10));
  // Another writer, holding the lock, adds the user's own line.
  repo.write(".zelk/.gitignore", "snapshots/\nmy-notes/\n");
  // The release must come before the join, or the thread would wait for the lock and the test for
  // the thread.
  held.reset();
  commit.join();
  // Checked only after the join: a failed assertion returns at once, and destroying a thread that
  // is still joinable ends the whole process.
  ASSERT_TRUE(waited) << "the ignore file was rewritten without its lock";
  ASSERT_TRUE(kept) << kept.error().message;
  const std::string text = zelk_test::read_text(repo.root() / ".zelk/.gitignore");
  // `my-notes/` standing before the appended `sessions/` shows that the file was read after the
  // lock was obtained.
  EXPECT_EQ(text.find("snapshots/\nmy-notes/\nsessions/\n"), 0u) << text;

  // A write that fails is the error, not silence.
  zelk_test::GitRepo broken;
  broken.write(".zelk/.gitignore", "snapshots/\n");
  if (::geteuid() == 0) return;  // permission bits do not stop root
  // Without the write bit on the folder no file can be created in it, while the existing ignore
  // file can still be read.
  std::filesystem::permissions(broken.root() / ".zelk",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto refused = ensure_zelk_gitignore(broken.root(), out);
  std::filesystem::permissions(broken.root() / ".zelk", std::filesystem::perms::owner_all);
  EXPECT_FALSE(refused);
}

TEST(RepoSetup, CommittedLocalStateLeavesTheIndexButNotTheDisk) {
  zelk_test::GitRepo repo;
  // Four of these seven are covered: `a.json` through its folder, `op_log.jsonl` by name,
  // `team/outbox.jsonl` by its exact path, and `deep.bin` because `cache/` matches at any depth.
  for (const char* f : {".zelk/sessions/a.json", ".zelk/op_log.jsonl", ".zelk/intent_log.jsonl", ".zelk/memory.json",
                        ".zelk/team/outbox.jsonl", ".zelk/team/team.json", ".zelk/x/cache/deep.bin"})
    repo.write(f, "{}\n");
  repo.git({"add", "-f", "."});
  repo.git({"commit", "-qm", "state"});
  std::ostringstream out;
  // The text passed in negates nothing, so every entry of the table applies even though the text
  // lists none of them.
  untrack_local_zelk_state(repo.root(), "# mine\n", out);
  EXPECT_EQ(out.str(),
            "\u2713 untracked 4 files of per-machine state (.zelk/op_log.jsonl, .zelk/sessions/, .zelk/team/, .zelk/x/) "
            "\u2014 the files stay on disk\n");
  const std::string tracked = repo.git({"ls-files", "--cached", ".zelk"});
  EXPECT_EQ(tracked, ".zelk/intent_log.jsonl\n.zelk/memory.json\n.zelk/team/team.json");
  EXPECT_TRUE(std::filesystem::exists(repo.root() / ".zelk/op_log.jsonl"));

  // A negated entry keeps its files in the index.
  zelk_test::GitRepo kept;
  kept.write(".zelk/sessions/a.json", "{}\n");
  kept.git({"add", "-f", "."});
  kept.git({"commit", "-qm", "state"});
  // Only the negation is written. The upkeep adds the other entries and then passes the completed
  // text on to the untracking.
  kept.write(".zelk/.gitignore", "!sessions/\n");
  std::ostringstream quiet;
  EXPECT_TRUE(ensure_zelk_gitignore(kept.root(), quiet));
  // The only committed file belongs to a negated entry, so nothing is left to untrack and no
  // message is printed.
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(kept.git({"ls-files", "--cached", ".zelk/sessions"}), ".zelk/sessions/a.json");
  // The newline in front matters: `!sessions/` contains `sessions/` too, and only a line of its
  // own would be the unwanted entry.
  EXPECT_EQ(zelk_test::read_text(kept.root() / ".zelk/.gitignore").find("\nsessions/\n"), std::string::npos);
}

TEST(RepoSetup, UntrackedGroups) {
  // Two files share a folder and must give one label, and `loose` lacks the `.zelk/` prefix that
  // its label receives.
  const std::vector<std::string> paths = {".zelk/sessions/a.json", ".zelk/op_log.jsonl", ".zelk/sessions/b/c.json",
                                          "loose"};
  EXPECT_EQ(untracked_groups(paths), (std::vector<std::string>{".zelk/loose", ".zelk/op_log.jsonl", ".zelk/sessions/"}));
}

}  // namespace
