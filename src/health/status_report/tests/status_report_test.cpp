// The status report's pieces and its screen on a real repository.

#include "health/status_report/status_report.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "zelk_test/support.hpp"

namespace zelk::status_report {
namespace {

TEST(StatusReportShortId, CutAfterEightBytesOnACharacterBoundary) {
  EXPECT_EQ(short_id("12345678"), "12345678");
  EXPECT_EQ(short_id("1234"), "1234");
  EXPECT_EQ(short_id("0123456789abcdef"), "01234567");
  EXPECT_EQ(short_id("abcdefgé9"), "abcdefg");  // "é" takes bytes 8 and 9
  EXPECT_EQ(short_id("abcdefé9"), "abcdefé");
}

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

TEST(StatusReportScreen, ActiveSessionTokensWithoutCacheReadsAndNoTeamWithoutAToken) {
  zelk_test::GitRepo repo;
  repo::Context context = repo::Context::at(repo.root());
  context.home = repo.home();
  // A cloud address alone, with no token, shows no team section.
  context.env["ZELK_CLOUD_URL"] = "https://cloud.example";
  const auto pid = static_cast<std::uint32_t>(::getpid());
  const session::SessionDerudur sessions(context, pid);
  const session::AgentSession s = sessions.start_session("claude");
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
  EXPECT_NE(text.find("    ↳ Cost: ~$"), std::string::npos);
  EXPECT_NE(text.find(" (1200 in/300 out tokens, claude-sonnet)\n"), std::string::npos);
  EXPECT_EQ(text.find("Collaboration"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n")) << text;
}

}  // namespace
}  // namespace zelk::status_report
