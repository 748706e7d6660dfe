// agent.env: where it lives, what set, clear and list do to it, and that it is
// replaced whole and kept 0600.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "runner/runner_creds/runner_creds.hpp"
#include "zelk_test/support.hpp"

namespace rc = zelk::runner_creds;
namespace stdfs = std::filesystem;

namespace {

struct Box {
  zelk_test::TempDir dir{"zelk-creds"};
  zelk::runner_service::System sys;
  Box() {
    sys.process.env["HOME"] = (dir / "home").string();
    sys.machine_token_file = dir / "etc" / "runner.env";
  }
  stdfs::path file() const { return dir / "home/.config/zelk/agent.env"; }
};

}  // namespace

TEST(RunnerCreds, WhereTheFileLives) {
  Box b;
  EXPECT_EQ(*rc::creds_path(b.sys), b.file());  // no token file anywhere
  zelk_test::write_file(b.sys.machine_token_file, "ZELK_RUNNER_TOKEN=t\n");
  EXPECT_EQ(*rc::creds_path(b.sys), b.dir / "etc" / "agent.env");
  zelk_test::write_file(b.dir / "home/.config/zelk/runner.env", "ZELK_RUNNER_TOKEN=t\n");
  EXPECT_EQ(*rc::creds_path(b.sys), b.file());
  b.sys.process.env.erase("HOME");
  EXPECT_EQ(rc::creds_path(b.sys).error().message, "HOME isn't set, so there's nowhere to store credentials");
}

TEST(RunnerCreds, KeysThatAreRefused) {
  Box b;
  struct Case {
    const char* agent;
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {" Cursor ", "k", "don't know how to authenticate ' Cursor '. Known agents: claude, codex, gemini"},
      {"claude", "  \n", "that key is empty"},
      {"claude", "\"sk-123\"", "that key still has its surrounding quotes — paste the key itself"},
      {"claude", "'sk-123'", "that key still has its surrounding quotes — paste the key itself"},
      {"claude", "sk-1\nsk-2", "that key contains a newline"},
  };
  for (const Case& c : cases) {
    auto r = rc::set(b.sys, c.agent, c.key);
    ASSERT_FALSE(r) << c.key;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(r.error().message.find("sk-"), std::string::npos);
  }
  EXPECT_FALSE(stdfs::exists(b.file()));
}

TEST(RunnerCreds, SetListClear) {
  Box b;
  zelk_test::write_file(b.file(), "# mine\nexport FOO=bar\nSEP==x\nnonsense\n");
  ASSERT_TRUE(rc::set(b.sys, "Claude", "sk-old-value\n"));
  ASSERT_TRUE(rc::set(b.sys, "claude", "  sk-ant-1234567890\n"));
  ASSERT_TRUE(rc::set(b.sys, "codex", "\"half"));
  ASSERT_TRUE(rc::set(b.sys, "gemini", "abcd"));
  EXPECT_EQ(zelk_test::read_text(b.file()),
            "# Agent credentials for this Zelk runner.\n"
            "# Written by `zelk runner creds set`. Mode 0600 — keep it that way.\n"
            "ANTHROPIC_API_KEY=sk-ant-1234567890\n"
            "GEMINI_API_KEY=abcd\n"
            "OPENAI_API_KEY=\"half\n"
            "SEP==x\n"
            "export FOO=bar\n");
  EXPECT_EQ(stdfs::status(b.file()).permissions() & stdfs::perms::all, stdfs::perms(0600));
  auto listed = rc::list(b.sys);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[0].agent, "claude");
  EXPECT_EQ((*listed)[0].masked, "…7890");
  EXPECT_EQ((*listed)[1].masked, "…half");
  EXPECT_EQ((*listed)[2].masked, "…");
  EXPECT_EQ(*rc::clear(b.sys, "gemini"), true);
  EXPECT_EQ(*rc::clear(b.sys, "gemini"), false);
  EXPECT_EQ(zelk_test::read_text(b.file()).find("GEMINI"), std::string::npos);
}

TEST(RunnerCreds, ClearWithoutAFileCreatesNothing) {
  Box b;
  EXPECT_EQ(*rc::clear(b.sys, "codex"), false);
  EXPECT_FALSE(stdfs::exists(b.file()));
  EXPECT_TRUE(rc::list(b.sys)->empty());
}

// The file is replaced by a rename, never rewritten in place: a second name
// for the old file keeps the old bytes, so a crash in the middle of a write
// can only leave the old file or the new one.
TEST(RunnerCreds, TheFileIsReplacedWholeNeverRewrittenInPlace) {
  Box b;
  ASSERT_TRUE(rc::set(b.sys, "claude", "sk-first-key"));
  const std::string before = zelk_test::read_text(b.file());
  const stdfs::path second = b.dir / "second-name";
  stdfs::create_hard_link(b.file(), second);
  ASSERT_TRUE(rc::set(b.sys, "claude", "sk-second-key"));
  EXPECT_EQ(zelk_test::read_text(second), before);
  EXPECT_NE(zelk_test::read_text(b.file()).find("sk-second-key"), std::string::npos);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(b.file().parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

// A writer killed at any moment leaves the file whole: the old key or the new
// one, still 0600, never a torn file.
TEST(RunnerCreds, AWriterKilledMidSetLeavesAWholeFile) {
  Box b;
  ASSERT_TRUE(rc::set(b.sys, "claude", "sk-initial"));
  for (int round = 0; round < 10; ++round) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(ready[0]);
      bool told = false;
      for (int i = 0;; ++i) {
        (void)rc::set(b.sys, "claude", "sk-" + std::string(4096, static_cast<char>('a' + i % 26)));
        if (!told) {
          (void)!::write(ready[1], "x", 1);
          told = true;
        }
      }
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // one set done; the next is under way
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    const auto vars = rc::parse_env(zelk_test::read_text(b.file()));
    ASSERT_EQ(vars.count("ANTHROPIC_API_KEY"), 1u) << round;
    const std::string& key = vars.at("ANTHROPIC_API_KEY");
    EXPECT_TRUE(key.size() == 4099 && key.find_first_not_of(key[3], 3) == std::string::npos) << round;
    EXPECT_EQ(stdfs::status(b.file()).permissions() & stdfs::perms::all, stdfs::perms(0600));
  }
}
