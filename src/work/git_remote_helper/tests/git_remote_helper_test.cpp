// zelk:// URLs as the remote helper turns them into git-node URLs.

#include <gtest/gtest.h>

#include "work/git_remote_helper/git_remote_helper.hpp"

namespace zelk::git_remote_helper {
namespace {

// Covers the choice of scheme and port together: loopback hosts get http, with 9419 only when no
// port is given, and others get https unless the switch is on. `gitbox:abc` shows that a suffix
// that is not a number passes through unchanged, and the last rows pin the exact report texts.
TEST(GitRemoteHelper, UrlTable) {
  struct Case {
    const char* url;
    bool insecure;
    const char* want;  // the rewritten URL, or the report
  };
  const Case cases[] = {
      {"zelk://localhost/r1", false, "http://localhost:9419/r1"},
      {"zelk://LOCALHOST:8080/r1", false, "http://LOCALHOST:8080/r1"},
      {"zelk://127.0.0.1/r1", false, "http://127.0.0.1:9419/r1"},
      {"zelk://[::1]/r1", false, "http://[::1]:9419/r1"},
      {"zelk://[::1]:7/r1", false, "http://[::1]:7/r1"},
      {"zelk://gitbox/r1", false, "https://gitbox/r1"},
      {"zelk://gitbox:8443/r1", false, "https://gitbox:8443/r1"},
      {"zelk://gitbox/r1", true, "http://gitbox:9419/r1"},
      {"zelk://gitbox:8443/r1", true, "http://gitbox:8443/r1"},
      {"zelk://gitbox:abc/r1", false, "https://gitbox:abc/r1"},
      {"zelk://gitbox", false, "https://gitbox"},
      {"zelk://gitbox/a/b?x=1", false, "https://gitbox/a/b?x=1"},
      {"zelk://me:pw@x@localhost/r@1", false, "http://me:pw@x@localhost:9419/r@1"},
      {"zelk:///r1", false, "zelk:// URL has no host: zelk:///r1"},
      {"zelk://", false, "zelk:// URL has no host: zelk://"},
      {"zelk://me@/r1", false, "zelk:// URL has no host: zelk://me@/r1"},
      {"ZELK://gitbox/r1", false, "not an zelk:// URL: ZELK://gitbox/r1"},
      {"http://gitbox/r1", false, "not an zelk:// URL: http://gitbox/r1"},
  };
  for (const Case& c : cases) {
    auto r = rewrite_url(c.url, c.insecure);
    // Success and failure share one column, so a row expecting a URL also fails when a report
    // comes back, and the other way round.
    EXPECT_EQ(r ? *r : r.error().message, c.want) << c.url;
  }
}

TEST(GitRemoteHelper, InsecureSwitchWords) {
  // Blanks around the word and its case do not matter.
  for (const char* on : {"1", "on", "yes", "true", " TRUE ", "Yes"}) EXPECT_TRUE(insecure_switch(std::string(on))) << on;
  // `y` and `enabled` show that only whole listed words count, not abbreviations or similar words.
  for (const char* off : {"", "0", "2", "y", "enabled"}) EXPECT_FALSE(insecure_switch(std::string(off))) << off;
  EXPECT_FALSE(insecure_switch(std::nullopt));
  // The byte 0xFF never occurs in UTF-8, so the value is refused before it is trimmed or compared.
  EXPECT_FALSE(insecure_switch(std::string("\xff")));
}

}  // namespace
}  // namespace zelk::git_remote_helper
