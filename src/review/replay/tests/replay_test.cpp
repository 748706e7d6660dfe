/*
 * Runs whole replays in temporary git repositories, with shell scripts standing in for the coding
 * agents and /bin/true for the reviewing program. Each replay test commits a base, since worktrees
 * need a commit to start from, then puts its scripts on the PATH of a context and reads back the
 * JSON that the replay prints. What git still lists afterwards shows whether the worktrees and
 * branches were cleaned up.
 */
#include "review/replay/replay.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// The temporary stream closes at the end of its statement, so the script is complete and no longer
// open for writing when an agent is started; Linux refuses to execute a file still open for
// writing.
void fake_agent(const stdfs::path& bin, const std::string& name, const std::string& body) {
  stdfs::create_directories(bin);
  std::ofstream(bin / name) << "#!/bin/sh\n" << body;
  stdfs::permissions(bin / name, stdfs::perms::owner_all);
}

TEST(Replay, SanitizedIds) {
  // Outer separators vanish and inner ones become a dash: " a b!" loses its leading space and "!"
  // to give "a-b". "--" has nothing left, so it falls back to "run".
  const std::pair<std::string, std::string> cases[] = {{"claude", "claude"}, {" a b!", "a-b"}, {"--", "run"}, {"é-x", "x"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(zelk::replay::sanitize_agent_id(in), want) << in;
}

TEST(Replay, TwoAgentsLeaveNoWorktreeOrBranch) {
  zelk_test::GitRepo repo;
  repo.write("README.md", "hello\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  auto bin = repo.outside() / "bin";
  fake_agent(bin, "codex", "echo 'def added():\n    return 1' > feature.py\necho edited\n");
  fake_agent(bin, "gemini", "echo thinking\n");
  auto ctx = zelk::repo::Context::at(repo.root());
  ctx.home = repo.home();
  ctx.env["HOME"] = repo.home().string();
  // The scripts' directory comes first so that they win over installed agents of the same name;
  // the system directories are still needed to find git.
  ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";

  zelk::replay::RunOptions options;
  options.objective = "add a feature";
  // Deliberately not the expected result order (codex, nope, gemini), so the checks below fail if
  // runs are reported as requested instead of ranked.
  options.agents = "gemini,codex,nope";
  options.base = "main";
  options.timeout_secs = 30;
  options.json = true;
  options.program = "/bin/true";
  std::ostringstream out;
  auto done = zelk::replay::run(ctx, options, out);
  ASSERT_TRUE(done) << done.error().message;
  auto report = zelk::json::parse(out.str());
  ASSERT_TRUE(report) << out.str();
  const auto& runs = (*report)["runs"];
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0]["agent_id"], "codex");
  // The script never stages feature.py, so a count of 1 requires new, untracked files to be
  // included.
  EXPECT_EQ(runs[0]["files_changed"], 1u);
  EXPECT_GT(runs[0]["score"].get<double>(), 0.0);
  // Both score 0; the unknown agent used no tokens, so it ranks before the idle one.
  EXPECT_EQ(runs[1]["verdict"].get<std::string>(), "'nope' is not a known agent (try: claude, gemini, codex, cursor)");
  EXPECT_EQ(runs[2]["verdict"].get<std::string>(), "no changes produced");

  EXPECT_EQ(repo.git({"branch", "--list", "zelk-replay/*"}), "");
  auto worktrees = repo.git({"worktree", "list", "--porcelain"});
  EXPECT_EQ(worktrees.find("zelk-replay"), std::string::npos) << worktrees;
  EXPECT_TRUE(stdfs::exists(repo.root() / ".zelk" / "replays" / ((*report)["id"].get<std::string>() + ".json")));

  std::ostringstream shown;
  EXPECT_TRUE(zelk::replay::report(ctx, (*report)["id"].get<std::string>(), false, shown));
  EXPECT_NE(shown.str().find("codex"), std::string::npos);
  // An id names a file under .zelk/replays, so one that climbs out of that directory must give an
  // error.
  EXPECT_FALSE(zelk::replay::report(ctx, "../../etc/passwd", false, shown));
}

// The two runs of the agent meet at a FIFO (opening one end blocks until the
// other is opened), so both worktrees are live at once; each then edits its own.
TEST(Replay, TwoRepositoriesReplayingOneAgentAtOnceBothFinish) {
  zelk_test::GitRepo first, second;
  auto fifo = first.outside() / "meet";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::vector<zelk::repo::Context> contexts;
  int n = 0;
  for (auto* repo : {&first, &second}) {
    repo->write("README.md", "hello\n");
    repo->git({"add", "-A"});
    repo->git({"commit", "-qm", "base"});
    auto bin = repo->outside() / "bin";
    // The first repository's agent writes and the second's reads. Were the replays run one after
    // the other, the first would block here until its timeout and never make its edit.
    std::string meet = n++ == 0 ? "echo hi > '" + fifo.string() + "'\n" : "read x < '" + fifo.string() + "'\n";
    fake_agent(bin, "codex", meet + "echo 'def mine():\n    return 1' > mine.py\necho edited\n");
    auto ctx = zelk::repo::Context::at(repo->root());
    ctx.home = repo->home();
    ctx.env["HOME"] = repo->home().string();
    ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    contexts.push_back(ctx);
  }
  std::ostringstream outs[2];
  zelk::Result<void> results[2];
  {
    // Leaving this block joins both threads, so the results and streams are complete before they
    // are checked. Each thread writes only its own array slot, so no lock is needed.
    std::vector<std::jthread> runs;
    for (int i = 0; i < 2; ++i)
      runs.emplace_back([&, i] {
        zelk::replay::RunOptions options;
        options.objective = "add mine";
        options.agents = "codex";
        options.base = "main";
        options.timeout_secs = 60;
        options.json = true;
        options.program = "/bin/true";
        results[i] = zelk::replay::run(contexts[i], options, outs[i]);
      });
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message;
    auto report = zelk::json::parse(outs[i].str());
    ASSERT_TRUE(report) << outs[i].str();
    EXPECT_EQ((*report)["runs"][0]["agent_id"], "codex");
    EXPECT_EQ((*report)["runs"][0]["files_changed"], 1u) << outs[i].str();
  }
  for (auto* repo : {&first, &second}) {
    EXPECT_EQ(repo->git({"branch", "--list", "zelk-replay/*"}), "");
    EXPECT_EQ(repo->git({"worktree", "list", "--porcelain"}).find("zelk-replay"), std::string::npos);
  }
}

}  // namespace
