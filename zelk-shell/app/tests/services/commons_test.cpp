/*
 * Tests commons_app_fetch against a local TLS stub server: the checks on app name and URL, the
 * shape of the result, the body cap and the redirect rules. The fixture builds its own Apps table,
 * mapping app names to loopback hosts and pinning the stub's certificate. The serve handler picks
 * its reply from the path and records each target, so a test can also prove that a request was
 * never sent.
 */
#include "cmd_commons_app/cmd_commons_app.hpp"

#include <mutex>

#include <gtest/gtest.h>

#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace zelk_shell::cmd_commons_app {
namespace {

using zelk::Json;

// An https stand-in for the services on the loopback, trusted by its own certificate.
class Commons : public ::testing::Test {
 protected:
  Commons() {
    // Both names lead to the same machine but each is allowed for one app only, so a test can use
    // a reachable host that is still forbidden.
    apps.hosts = {{"hackernews", {"127.0.0.1"}}, {"reddit", {"localhost"}}};
    apps.pinned_cert_sha256 = tls.sha256_hex;
  }
  zelk_test::StubResponse serve(const zelk_test::StubRequest& r) {
    std::lock_guard lock(mutex);
    targets.push_back(r.target);
    if (r.target.rfind("/hop/", 0) == 0) {
      // /hop/n redirects n + 1 times before /final: /hop/2 goes to /hop/1, /hop/0 and then /final.
      const int n = std::stoi(r.target.substr(5));
      return {302, "", {{"Location", n == 0 ? "/final" : "/hop/" + std::to_string(n - 1)}}};
    }
    if (r.target == "/away") return {302, "", {{"Location", away}}};
    if (r.target == "/missing") return {404, "gone", {}};
    return {200, body, {}};
  }
  zelk_test::TempDir dir;
  zelk_test::TlsIdentity tls = zelk_test::make_self_signed(dir.path().string(), "stub");
  std::mutex mutex;
  std::vector<std::string> targets;
  std::string body = "{\"hits\":[]}";
  std::string away;
  // Must stay below the members serve uses, so that it is destroyed before them, and below tls,
  // which it is built from.
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) { return serve(r); }, tls};
  Apps apps;
  std::string url(const std::string& path) { return server.origin() + path; }
};

TEST_F(Commons, ChecksComeInOrderAndEveryUrlMeetsThem) {
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string app, url, error;
  };
  // The first row is wrong in both app and URL and gets the app error, which shows the app is
  // checked first. App names are case-sensitive.
  const Case cases[] = {
      {"HackerNews", "not a url", "unknown builtin app: HackerNews"},
      {"hackernews", "/relative", "bad url: "},
      {"hackernews", "http://127.0.0.1:" + port + "/x", "only https is allowed"},
      {"hackernews", "https://127.0.0.2:" + port + "/x", "host 127.0.0.2 not allowed for app hackernews"},
      {"reddit", "https://127.0.0.1:" + port + "/x", "host 127.0.0.1 not allowed for app reddit"},
  };
  for (const Case& c : cases) {
    auto r = commons_app_fetch(c.app, c.url, apps);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error().message.rfind(c.error, 0), 0u) << r.error().message;
  }
  // None of the refused URLs caused a request.
  EXPECT_TRUE(targets.empty());
  EXPECT_EQ(builtin_apps().hosts.at("reddit").size(), 3u);
  // Hosts are matched whole: a subdomain of an allowed site does not pass.
  EXPECT_FALSE(commons_app_fetch("reddit", "https://evil.reddit.com/r/x").has_value());
}

TEST_F(Commons, StatusBodyAndTheCap) {
  auto ok = commons_app_fetch("hackernews", url("/api"), apps);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*ok, (Json{{"status", 200}, {"body", "{\"hits\":[]}"}, {"truncated", false}}));
  // An HTTP error status is a normal result, not a failed call.
  EXPECT_EQ((*commons_app_fetch("hackernews", url("/missing"), apps))["status"], 404);

  body = std::string(kMaxBody, 'a');
  EXPECT_EQ((*commons_app_fetch("hackernews", url("/x"), apps))["truncated"], false);
  // The two-byte é straddles the cap: its first byte is the last one kept, and the half character
  // becomes U+FFFD in the text.
  body = std::string(kMaxBody - 1, 'a') + "\xc3\xa9" + std::string(8u << 20, 'b');
  auto cut = commons_app_fetch("hackernews", url("/x"), apps);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ((*cut)["truncated"], true);
  const std::string text = (*cut)["body"];
  EXPECT_EQ(text.substr(text.size() - 3), "\xef\xbf\xbd");  // the cut character
}

TEST_F(Commons, RedirectsAreFollowedThreeTimesAndOnlyToAllowedHttpsHosts) {
  auto three = commons_app_fetch("hackernews", url("/hop/2"), apps);
  ASSERT_TRUE(three) << three.error().message;
  EXPECT_EQ((*three)["status"], 200);
  auto four = commons_app_fetch("hackernews", url("/hop/3"), apps);
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().message, "request failed: more than 3 redirects");
  // The first target has an allowed host but plain http; the second is https on a host allowed
  // only for reddit.
  for (const std::string& target : std::vector<std::string>{"http://127.0.0.1:" + std::to_string(server.port()) + "/final", "https://localhost:1/x"}) {
    away = target;
    auto refused = commons_app_fetch("hackernews", url("/away"), apps);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().message.rfind("request failed: redirect refused: ", 0), 0u) << refused.error().message;
  }
  // The single visit came from /hop/2. The chain of four stopped before its last step.
  EXPECT_EQ(std::count(targets.begin(), targets.end(), "/final"), 1);
}

}  // namespace
}  // namespace zelk_shell::cmd_commons_app
