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
