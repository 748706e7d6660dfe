// The line behind an identifier traced to its commit and session in a real
// repository, each outcome's description, and the report of a transcript.

#include "session/explain_outcome/explain_outcome.hpp"

#include <gtest/gtest.h>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace zelk::explain_outcome {
namespace {

// Each test gets its own repository with one commit of two files and no recorded session, so every
// committed line blames to head. head is cut to seven digits to compare equal to the short id the
// outcomes carry.
class ExplainRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    repo.write("src/app.py", "import os\n\ndef load():\n    return os.getcwd()\n");
    repo.write("src/other.py", "def spare():\n    return 2\n");
    repo.git({"add", "."});
    repo.git({"commit", "-q", "-m", "first"});
    head = repo.git({"rev-parse", "--short=7", "HEAD"});
  }
  // A new store is opened for each question, at the same directory the question is asked from, so
  // sessions saved earlier in a test are read back from disk and not from a shared object.
  ExplainOutcome ask(const std::filesystem::path& cwd, std::string_view path, std::string_view id) {
    const session::SessionDerudur store(repo::Context::at(cwd), 1);
    return explain_outcome(store, cwd, path, id);
  }
  zelk_test::GitRepo repo;
  std::string head;
};

TEST_F(ExplainRepo, OutcomesFromTheRootAndASubdirectory) {
  // No session and no note: the commit is known, nothing explains it.
  auto unrecorded = ask(repo.root(), "src/app.py", "load");
  ASSERT_TRUE(std::holds_alternative<Unrecorded>(unrecorded));
  EXPECT_EQ(std::get<Unrecorded>(unrecorded).commit, head);
  // The same file named from inside src must lead to the same kind of answer, which needs both the
  // search for the repository above cwd and the conversion to a path from its top.
  auto from_sub = ask(repo.root() / "src", "app.py", "load");
  ASSERT_TRUE(std::holds_alternative<Unrecorded>(from_sub));

  EXPECT_TRUE(std::holds_alternative<NotFound>(ask(repo.root(), "src/app.py", "absent_name")));

  // A line changed on disk is not committed; the committed ones still blame.
  repo.write("src/app.py", "import os\n\ndef load():\n    return os.getcwd()\n\ndef fresh():\n    pass\n");
  auto uncommitted = ask(repo.root(), "src/app.py", "fresh");
  ASSERT_TRUE(std::holds_alternative<Uncommitted>(uncommitted));
  EXPECT_EQ(std::get<Uncommitted>(uncommitted).line, 6u);
  EXPECT_TRUE(std::holds_alternative<Unrecorded>(ask(repo.root(), "src/app.py", "load")));

  // This directory must not lie inside a repository, because opening one also looks through the
  // parent directories.
  zelk_test::TempDir outside;
  zelk_test::write_file(outside / "x.py", "load\n");
  auto no_repo = ask(outside.path(), "x.py", "load");
  ASSERT_TRUE(std::holds_alternative<Failed>(no_repo));
  EXPECT_TRUE(std::get<Failed>(no_repo).message.starts_with("not a git repository here (")) << std::get<Failed>(no_repo).message;
  auto unreadable = ask(repo.root(), "src/none.py", "load");
  ASSERT_TRUE(std::holds_alternative<Failed>(unreadable));
  EXPECT_TRUE(std::get<Failed>(unreadable).message.starts_with("cannot read src/none.py (")) << std::get<Failed>(unreadable).message;
  // The file exists, holds the identifier and lies in the work tree, so it passes each earlier
  // check and stops only at the lookup in the newest commit's tree.
  repo.write("new.py", "load\n");
  auto untracked = ask(repo.root(), "new.py", "load");
  ASSERT_TRUE(std::holds_alternative<Failed>(untracked));
  EXPECT_EQ(std::get<Failed>(untracked).message,
            "git cannot blame new.py (the path 'new.py' does not exist in the given tree)");

  // Without a commit there is no tree to look in, and this case has its own message, given before
  // the path is looked up.
  zelk_test::GitRepo fresh;
  fresh.write("a.py", "load\n");
  const session::SessionDerudur store(repo::Context::at(fresh.root()), 1);
  auto no_commit = explain_outcome(store, fresh.root(), "a.py", "load");
  ASSERT_TRUE(std::holds_alternative<Failed>(no_commit));
  EXPECT_EQ(std::get<Failed>(no_commit).message, "git cannot blame a.py (the repository has no commit yet)");
}

TEST_F(ExplainRepo, TracedToTheCheckpointNoteThenToARecordedSession) {
  // The note is attached under the ref that from_note reads. No session is stored yet, so the note
  // is the only source for the answer.
  repo.git({"notes", "--ref=zelk", "add", "-m", R"({"agent_id":"claude","intent":"read the cwd","timestamp":42})", "HEAD"});
  auto noted = ask(repo.root() / "src", "app.py", "load");
  ASSERT_TRUE(std::holds_alternative<Traced>(noted));
  const Traced& t = std::get<Traced>(noted);
  EXPECT_EQ(t.session.session_id, "commit-" + head);
  EXPECT_EQ(t.session.agent_id, "claude");
  // The question came from src as "app.py", yet the session lists the path from the repository's
  // top.
  EXPECT_EQ(t.session.files_touched, std::vector<std::string>{"src/app.py"});
  EXPECT_EQ(t.session.base_commit, head);
  EXPECT_EQ(t.session.started_at, 42u);
  EXPECT_EQ(t.session.checkpoint_count, 1u);
  ASSERT_EQ(t.transcript.size(), 1u);
  EXPECT_EQ(t.transcript[0].role, "intent");
  EXPECT_EQ(t.transcript[0].content, "read the cwd");

  // A recorded session that touched the file wins over the note.
  const session::SessionDerudur store(repo::Context::at(repo.root()), 1);
  session::AgentSession s;
  s.session_id = "s-1";
  s.agent_id = "codex";
  // The session has no base_commit, so it can match only by its touched file. The note is still on
  // the commit, which makes this a test of precedence and not just of the lookup.
  s.files_touched = {"src/app.py"};
  s.checkpoint_count = 3;
  ASSERT_TRUE(store.save_session(s));
  // The transcript is a file apart from the session record, so a line is appended where the store
  // looks for it; without it the trace would come back with no entries.
  ASSERT_TRUE(fs::append_line(store.transcript_path("s-1"), session::transcript_line({"user", "find the cwd", 1, "s-1"})));
  auto traced = ask(repo.root() / "src", "app.py", "load");
  ASSERT_TRUE(std::holds_alternative<Traced>(traced));
  EXPECT_EQ(std::get<Traced>(traced).session.session_id, "s-1");
  ASSERT_EQ(std::get<Traced>(traced).transcript.size(), 1u);
  EXPECT_EQ(std::get<Traced>(traced).transcript[0].content, "find the cwd");
}

TEST(ExplainDescribe, EachOutcomeSaysWhy) {
  // Traced gives no text because render lays out that outcome itself.
  EXPECT_EQ(describe(Traced{}, "a.py", "f"), "");
  EXPECT_EQ(describe(NotFound{}, "a.py", "f"),
            "'f' does not appear anywhere in a.py.\n"
            "`explain` looks for the identifier in the file as it is on disk right now.");
  EXPECT_EQ(describe(Uncommitted{7}, "a.py", "f"),
            "'f' is at a.py:7, which is not committed yet.\n"
            "`explain` reads committed history — the commit that wrote a line, and the\n"
            "session behind that commit — so it has nothing to trace this to until you\n"
            "commit it. `zelk diff` is the command that sees uncommitted work.");
  EXPECT_EQ(describe(Unrecorded{"abc1234"}, "a.py", "f"),
            "'f' was last written by commit abc1234, but nothing was recorded\n"
            "about why: no Zelk session names a.py, and the commit carries no\n"
            "checkpoint note. The code predates Zelk here, or the commit was made\n"
            "without `zelk log-intent`.");
  EXPECT_EQ(describe(Failed{"boom"}, "a.py", "f"), "Cannot trace 'f' in a.py: boom.");
}

TEST(ExplainRender, TranscriptOfTwentyAndTwentyOneEntries) {
  Traced t;
  t.session.session_id = "s-9";
  t.session.agent_id = "claude";
  t.session.files_touched = {"a.py", "b.py"};
  t.session.checkpoint_count = 2;
  // This beginning is shared by the expectations below while base_commit is unset; once it is set,
  // a commit line comes between the agent and the files.
  const std::string head =
      "\n🔍 Zelk Explain: Tracing code provenance...\n\n"
      "  reading committed history: the commit that wrote this line, and the session behind it\n\n"
      "  Agent claude: s-9\n"
      "  ↳ Files touched: a.py, b.py\n"
      "  ↳ Checkpoints: 2\n\n";
  EXPECT_EQ(render(t, "a.py", "f", false),
            head + "  ⚠️ No conversation transcript found for this session.\n"
                   "  ↳ The code was tracked via checkpoint but the full conversation was not captured.\n");

  const std::vector<std::string> roles = {"assistant", "intent", "user", "system"};
  // Roles repeat every four entries, so entry 19 is again "system" (19 % 4 = 3), which is what the
  // ending checked below relies on.
  for (int i = 0; i < 20; ++i) t.transcript.push_back({roles[i % 4], "turn " + std::to_string(i), 0, "s-9"});
  // One character over the limit of 300: the text is cut to 299 and an ellipsis, so the result is
  // 300 characters long.
  t.transcript[0].content = std::string(301, 'x');
  std::string twenty = render(t, "a.py", "f", false);
  EXPECT_TRUE(twenty.starts_with(head + "  💬 Conversation transcript (20 entries):\n\n"
                                        "    AI  " + std::string(299, 'x') + "…\n"
                                        "    INTENT turn 1\n"
                                        "    YOU turn 2\n"
                                        "    SYSTEM turn 3\n"))
      << twenty;
  EXPECT_TRUE(twenty.ends_with("    SYSTEM turn 19\n")) << twenty;
  // The twenty-first entry must be counted but not shown. Its text can be searched for without a
  // false hit, since "turn 2" is followed by a line break in the output.
  t.transcript.push_back({"user", "turn 20", 0, "s-9"});
  t.session.base_commit = "abc1234";
  const std::string more = render(t, "a.py", "f", false);
  EXPECT_NE(more.find("  ↳ Commit: abc1234\n"), std::string::npos);
  EXPECT_EQ(more.find("turn 20"), std::string::npos);
  EXPECT_TRUE(more.ends_with("    SYSTEM turn 19\n\n  ↳ ... and 1 more entries\n")) << more;

  // Only the first line of a description is indented by render; its second line starts at the
  // margin. The suggested search repeats the identifier and path as they were given.
  EXPECT_EQ(render(NotFound{}, "a.py", "f", false),
            "\n🔍 Zelk Explain: Tracing code provenance...\n\n"
            "  reading committed history: the commit that wrote this line, and the session behind it\n\n"
            "  ⚠️ 'f' does not appear anywhere in a.py.\n"
            "`explain` looks for the identifier in the file as it is on disk right now.\n"
            "\n  💡 Try: git log -S \"f\" --oneline a.py\n");
}

}  // namespace
}  // namespace zelk::explain_outcome
