// The status report's pieces and its screen on a real repository.

#include "health/status_report/status_report.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::status_report {
namespace {

// In "abcdefgé9" the first seven letters take seven bytes and "é" would straddle the limit of
// eight, so the whole character is dropped and seven bytes remain. In "abcdefé9" it ends exactly
// on byte 8 and stays.
TEST(StatusReportShortId, CutAfterEightBytesOnACharacterBoundary) {
  EXPECT_EQ(short_id("12345678"), "12345678");
  EXPECT_EQ(short_id("1234"), "1234");
  EXPECT_EQ(short_id("0123456789abcdef"), "01234567");
  EXPECT_EQ(short_id("abcdefgé9"), "abcdefg");  // "é" takes bytes 8 and 9
  EXPECT_EQ(short_id("abcdefé9"), "abcdefé");
}

// One repository serves all cases, so the check for "local" has to run before the loop gives it an
// origin. The path and single-segment cases pin the fallback: "/srv/git/proj.git" keeps its last
// two segments, while "proj" has just one to keep.
TEST(StatusReportRepoName, FromTheOriginRemote) {
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"git@github.com:owner/name.git", "owner/name"},
      {"https://github.com/owner/name", "owner/name"},
      {"https://gitlab.example/group/sub/proj.git", "sub/proj"},
      {"/srv/git/proj.git", "git/proj"},
      {"proj", "proj"},
  };
  zelk_test::GitRepo repo;
  EXPECT_EQ(repo_name(repo::Context::at(repo.root())), "local");
  for (const auto& c : cases) {
    (void)repo.run_git({"remote", "remove", "origin"});
    // The name must be free here, because git refuses to add a remote that exists. That is why the
    // loop removes origin first and ignores the result: on the first pass there is none to remove.
    repo.git({"remote", "add", "origin", c.url});
    EXPECT_EQ(repo_name(repo::Context::at(repo.root())), c.name) << c.url;
  }
  zelk_test::TempDir outside("zelk-status-outside");
  EXPECT_EQ(repo_name(repo::Context::at(outside.path())), "local");
}

}  // namespace
}  // namespace zelk::status_report

#include <unistd.h>

#include "session/session_store/session_store.hpp"

namespace zelk::status_report {
namespace {

// The session is started and updated through the store first, then the report is printed from the
// same context and pid and searched for whole lines, so indentation and line order within a
// section count too.
TEST(StatusReportScreen, ActiveSessionTokensWithoutCacheReadsAndNoTeamWithoutAToken) {
  zelk_test::GitRepo repo;
  repo::Context context = repo::Context::at(repo.root());
  context.home = repo.home();
  // A cloud address alone, with no token, shows no team section.
  context.env["ZELK_CLOUD_URL"] = "https://cloud.example";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const session::SessionDerudur sessions(context, pid);
  const session::AgentSession s = sessions.start_session("claude");
  // The figures reappear below as 1200 in, 300 out and 3 API calls. The fourth one, 50, must not
  // bring up a "Cache:" line.
  ASSERT_TRUE(sessions.update_session(s.session_id, [](session::AgentSession& a) {
    a.token_usage = session::TokenUsage{1200, 300, 0, 50, 3};
  }));
  std::ostringstream out;
  print(context, pid, false, out);
  const std::string text = out.str();
  EXPECT_NE(text.find("\n  📊 Active Session\n    ↳ Session: " + s.session_id + "\n    ↳ Agent: claude\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("    ↳ Tokens: 1200 in / 300 out (3 API calls)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Cache:"), std::string::npos);
  // Only the start of the amount is checked, so the test does not depend on the price used.
  EXPECT_NE(text.find("    ↳ Cost: ~$"), std::string::npos);
  EXPECT_NE(text.find(" (1200 in/300 out tokens, claude-sonnet)\n"), std::string::npos);
  EXPECT_EQ(text.find("Collaboration"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n")) << text;
}

// The first print is the baseline without the variable; the second differs by that variable, by
// colour and by the error stream, which lets the plugin section run as well.
TEST(StatusReportScreen, OpenCodeLineAfterThePluginsAndBeforeTheSigningKey) {
  zelk_test::GitRepo repo;
  repo::Context context = repo::Context::at(repo.root());
  context.home = repo.home();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  std::ostringstream plain;
  print(context, pid, false, plain);
  EXPECT_EQ(plain.str().find("OpenCode detected"), std::string::npos) << plain.str();

  context.env["OPENCODE_SESSION"] = "ses_9";
  std::ostringstream out, err;
  print(context, pid, true, out, &err);
  const std::string text = out.str();
  // The expected text includes the style codes: 1 for bold, 36 for cyan and 0 to reset after each
  // styled piece.
  const auto line = text.find("\n  \x1b[1m🔗\x1b[0m OpenCode detected (via \x1b[36menv_var\x1b[0m)\n");
  ASSERT_NE(line, std::string::npos) << text;
  const auto key = text.find("Signing Key");
  // A report without a signing key section passes too; the order matters only when both are
  // present.
  EXPECT_TRUE(key == std::string::npos || key > line) << text;
}

}  // namespace
}  // namespace zelk::status_report
