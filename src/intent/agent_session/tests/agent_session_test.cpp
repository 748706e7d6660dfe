/*
 * Tests who is acting, in which session, and which files a commit writes. The session cases use
 * only a context's variables, while the actor and commit cases run git in temporary repositories.
 * Scoped variables and a scoped working directory keep the developer's own settings out of the
 * results. The commit tests stage changes with git and then read the same repository through
 * libgit2 handles.
 */
#include "intent/agent_session/agent_session.hpp"

#include <git2.h>

#include <gtest/gtest.h>

#include "intent/agent_session/commit_writes.hpp"
#include "intent/intent_log/tests/test_support.hpp"
#include "zelk/git.hpp"

namespace zelk::agent_session {
namespace {

namespace stdfs = std::filesystem;
using intent_test::git;
using intent_test::ScopedEnv;
using intent_test::TempDir;
using intent_test::write_text;

TEST(IntentAgentSession, FirstUsableVariableWins) {
  using Env = std::vector<std::pair<const char*, std::optional<std::string>>>;
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> want;
  };
  // The value " z1 " must come back as "z1", and a blank or invalid value must not hide a later
  // good one. The last case lists its variables in reverse, to show that the built-in order
  // decides and not the order in which they were set.
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"zelk first", {{"ZELK_SESSION_ID", " z1 "}, {"CLAUDE_CODE_SESSION_ID", "c1"}}, "z1"},
      {"blank zelk passed over", {{"ZELK_SESSION_ID", "  \t"}, {"CLAUDE_CODE_SESSION_ID", "c1"}}, "c1"},
      {"invalid utf-8 passed over", {{"CODEX_SESSION_ID", "\xff\xfe"}, {"GEMINI_SESSION_ID", "g1"}}, "g1"},
      {"last of the list", {{"OPENCODE_SESSION_ID", "o1"}}, "o1"},
      {"cursor before opencode", {{"OPENCODE_SESSION_ID", "o1"}, {"CURSOR_SESSION_ID", "cu"}}, "cu"},
  };
  // The process's own variables play no part.
  ScopedEnv process("ZELK_SESSION_ID", "from-the-process");
  for (const auto& c : cases) {
    repo::Context context = repo::Context::at("/");
    // The dereference relies on every variable in the table having a value.
    for (const auto& [name, value] : c.env) context.env[name] = *value;
    EXPECT_EQ(current(context), c.want) << c.name;
  }
  // Only a context made from the process sees the variable set above.
  EXPECT_EQ(current(repo::Context::from_process()), "from-the-process");
}

TEST(IntentCurrentActor, GitNameThenUserThenAnon) {
  TempDir dir;
  // Together these three settings keep the user's and the system's git configuration out, so
  // user.name is unset until the test sets it.
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir / "xdg").string());
  ScopedEnv nosys("GIT_CONFIG_NOSYSTEM", "1");
  const auto repo = dir / "repo";
  stdfs::create_directories(repo);
  git(repo, {"init", "-q"});
  intent_test::ScopedCwd cwd(repo);
  {
    // Removes USER, which leaves only the last fallback.
    ScopedEnv user("USER", std::nullopt);
    EXPECT_EQ(current_actor(repo::Context::from_process()), "anon");
  }
  {
    ScopedEnv user("USER", "");
    EXPECT_EQ(current_actor(repo::Context::from_process()), "");
  }
  // A name of spaces counts as no name after trimming. USER, in contrast, comes back with its
  // spaces, as the next check expects.
  git(repo, {"config", "user.name", "   "});
  {
    ScopedEnv user("USER", " ops ");
    EXPECT_EQ(current_actor(repo::Context::from_process()), " ops ");
  }
  git(repo, {"config", "user.name", "  Ada Lovelace "});
  EXPECT_EQ(current_actor(repo::Context::from_process()), "Ada Lovelace");

  // With a context: its directory's repository and its USER, not the process's.
  const auto other = dir / "other";
  // The process still stands in the first repository, which has a user.name by now. Getting
  // ctx-user below shows that git ran in the context's directory.
  stdfs::create_directories(other);
  git(other, {"init", "-q"});
  repo::Context context = repo::Context::at(other);
  context.home = dir.path();
  context.env["USER"] = "ctx-user";
  EXPECT_EQ(current_actor(context), "ctx-user");
  git(other, {"config", "user.name", "Grace Hopper"});
  EXPECT_EQ(current_actor(context), "Grace Hopper");
}

// Opens a repository and its index for the commit tests. The index is declared last, so it is
// released before the repository it came from. The checks are EXPECT because googletest's ASSERT
// macros cannot be used in a constructor.
struct GitHandles {
  zelk::git::Repository repo;
  zelk::git::Index index;
  explicit GitHandles(const stdfs::path& dir) {
    zelk::git::init();
    EXPECT_EQ(git_repository_open(zelk::git::out_ptr(repo), dir.c_str()), 0);
    EXPECT_EQ(git_repository_index(zelk::git::out_ptr(index), repo.get()), 0);
  }
};

TEST(IntentCommitWrites, StagedPathsAgainstHead) {
  TempDir dir;
  intent_test::init_repo_with_commit(dir.path());
  write_text(dir / "gone.txt", "x\n");
  // Long enough for git to pair the old and new names by similarity; the move below must then
  // appear as one rename.
  write_text(dir / "old_name.txt", "rename me, a file long enough to be similar\n");
  git(dir.path(), {"add", "."});
  git(dir.path(), {"commit", "-q", "-m", "two"});

  write_text(dir / "README.md", "changed\n");
  write_text(dir / "src" / "new.rs", "fn x() {}\n");
  write_text(dir / ".zelk" / "intent_log.jsonl", "{}\n");
  // Placed in a subdirectory to show that drop files are recognised by name wherever they stand.
  write_text(dir / "sub" / ".gemini.intent", "why\n");
  write_text(dir / "sub" / ".claude.intent", "why\n");
  write_text(dir / ".zelk.intent", "why\n");
  // A staged deletion, which must be missing from the result.
  git(dir.path(), {"rm", "-q", "gone.txt"});
  git(dir.path(), {"mv", "old_name.txt", "new_name.txt"});
  // With -f, files that an ignore rule would hide are staged as well, so their absence from the
  // result is the work of the filter.
  git(dir.path(), {"add", "-f", "."});
  // Written after the add, so it is in the working tree but not in the index.
  write_text(dir / "unstaged.txt", "not added\n");

  GitHandles h(dir.path());
  EXPECT_EQ(commit_writes::staged(h.repo.get(), h.index.get()),
            (std::vector<std::string>{"README.md", "new_name.txt", "src/new.rs"}));
}

// With no commit there is no HEAD tree, and the diff runs against an empty one: both files count
// as added.
TEST(IntentCommitWrites, EveryStagedFileBeforeTheFirstCommit) {
  TempDir dir;
  git(dir.path(), {"init", "-q"});
  write_text(dir / "a.txt", "a\n");
  write_text(dir / "b" / "c.txt", "c\n");
  git(dir.path(), {"add", "."});
  GitHandles h(dir.path());
  EXPECT_EQ(commit_writes::staged(h.repo.get(), h.index.get()), (std::vector<std::string>{"a.txt", "b/c.txt"}));
}

}  // namespace
}  // namespace zelk::agent_session
