/*
 * Runs the reviewer functions against real processes: shell scripts posing as agent programs in a
 * temporary directory, and a real git repository. The first test takes one registry through an
 * answered run, a run that times out, an unknown id and a known id without a binary. The timed-out
 * script records the pid of a child it started, and the test then looks that pid up under /proc,
 * so it needs a Linux-style /proc. The second test builds a branch with one commit and one
 * uncommitted edit and expects both in the captured diff.
 */
#include "review/reviewer/reviewer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "zelk/fs.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;

// A context whose PATH holds only `bin` and the system directories, so the
// catalog finds the fake agents placed there and nothing of the machine's.
zelk::repo::Context context_with(const stdfs::path& cwd, const stdfs::path& bin, const stdfs::path& home) {
  auto ctx = zelk::repo::Context::at(cwd);
  ctx.home = home;
  ctx.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  ctx.env["HOME"] = home.string();
  return ctx;
}

void fake_agent(const stdfs::path& bin, const std::string& name, const std::string& body) {
  stdfs::create_directories(bin);
  auto path = bin / name;
  // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
  // file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  stdfs::permissions(path, stdfs::perms::owner_all);
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
  // the one to count from. In "42 (sleep) S 1" the state letter is two places after it. A zombie
  // (Z) has ended and counts as dead.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A SIGKILLed process is gone a moment after the signal, not at once: ask
// until it is, within a generous bound.
bool running(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (alive(pid)) {
    if (std::chrono::steady_clock::now() > until) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(ReviewerAgentRun, AnswersTimeOutsAndAgentsThatCannotStart) {
  zelk_test::TempDir dir;
  auto bin = dir.path() / "bin";
  auto home = dir.path() / "home";
  stdfs::create_directories(home);
  auto pidfile = dir.path() / "child.pid";
  fake_agent(bin, "codex", "echo 'Here is my review:'\necho '{\"findings\":[{\"title\":\"x\"}]}'\necho done >&2\n");
  // The shell waits on a background child, so both are still alive when the one-second time-out
  // strikes. The pid file has to be written within that second.
  fake_agent(bin, "gemini", "sleep 300 &\necho $! > '" + pidfile.string() + "'\nwait\n");
  auto ctx = context_with(dir.path(), bin, home);
  auto agents = zelk_agents::Registry::with_defaults(ctx);

  auto answer = zelk::review::run_agent_prompt(agents, ctx, "codex", "review this", std::chrono::seconds(30));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_FALSE(answer->timed_out);
  EXPECT_NE(answer->output.find("{\"findings\":[{\"title\":\"x\"}]}"), std::string::npos);
  EXPECT_NE(answer->output.find("done"), std::string::npos);

  auto slow = zelk::review::run_agent_prompt(agents, ctx, "gemini", "review this", std::chrono::seconds(1));
  ASSERT_TRUE(slow) << slow.error().message;
  EXPECT_TRUE(slow->timed_out);
  auto pid_text = zelk::fs::read_file(pidfile);
  ASSERT_TRUE(pid_text);
  EXPECT_FALSE(running(static_cast<pid_t>(std::stol(*pid_text)))) << "the agent's child outlived the time-out";

  auto unknown = zelk::review::run_agent_prompt(agents, ctx, "no-such-agent", "x", std::chrono::seconds(1));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "'no-such-agent' is not a known agent");
  // The catalogue knows this id, but no script of that name was put in bin, so the run stops at
  // the availability check.
  auto absent = zelk::review::run_agent_prompt(agents, ctx, "cursor", "x", std::chrono::seconds(1));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "'cursor' binary not found on PATH — skipped");
}

TEST(ReviewerDiff, BaseThatReadsAsAnOptionIsRefused) {
  zelk_test::GitRepo repo;
  repo.write("a.txt", "one\n");
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "base"});
  repo.git({"checkout", "-qb", "feature"});
  repo.write("a.txt", "two\n");
  repo.git({"commit", "-qam", "change"});
  // The file reads "one" on the base, "two" in the branch commit and "three" only in the working
  // tree, so "+two" can come only from the branch diff and "+three" only from the local one.
  repo.write("a.txt", "three\n");
  auto ctx = zelk::repo::Context::at(repo.root());
  if (const char* path = std::getenv("PATH")) ctx.env["PATH"] = path;

  auto diff = zelk::review::capture_diff(ctx, "main");
  ASSERT_TRUE(diff);
  EXPECT_NE(diff->find("+two"), std::string::npos);
  EXPECT_NE(diff->find("# --- uncommitted working-tree changes ---\n"), std::string::npos);
  EXPECT_NE(diff->find("+three"), std::string::npos);

  // Had git taken the base as an option, it would have created this file, so its absence is
  // checked as well as the refusal.
  auto target = repo.outside() / "x";
  EXPECT_FALSE(zelk::review::capture_diff(ctx, "--output=" + target.string()));
  EXPECT_FALSE(stdfs::exists(target));
}

}  // namespace
