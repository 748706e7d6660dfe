/*
 * Runs for_remote against a local stub server to check caching and the wording of refusals, and
 * checks the quoting of the helper command without any server. The credential cache lives as long
 * as the process, so the remotes are chosen to keep one step's entry from answering another.
 */
#include "identity/push_credential/push_credential.hpp"

#include <gtest/gtest.h>

#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"

namespace zelk::push_credential {
namespace {

using zelk_test::StubResponse;

// Setting the place id skips the runner lookup, so each uncached call makes exactly one request;
// the counts below rely on that. The clock stands still at `now`.
repo::Context context_for(const std::string& origin, std::chrono::seconds now) {
  repo::Context c = repo::Context::at("/");
  c.env["ZELK_ACTING_MEMBER"] = "alice";
  c.env["ZELK_PLACE_ID"] = "p";
  c.env["ZELK_CLOUD_URL"] = origin;
  c.env["ZELK_CLOUD_TOKEN"] = "tok";
  c.clock = [now] { return std::chrono::system_clock::time_point(now); };
  return c;
}

TEST(PushCredential, CachedUntilRefreshAndEveryRefusalNamed) {
  int status = 200;
  std::string body = R"({"username":"u","token":"t","repo":"o/r","author":{"name":"A","email":"a@x"},)"
                     R"("expires_at":"2030-01-01T00:00:00Z","refresh_after":"2029-01-01T00:00:00Z"})";
  // Captures status and body by reference, so the cases can change the answers of the running
  // server.
  zelk_test::StubHttpServer server([&](const zelk_test::StubRequest&) { return StubResponse{status, body, {}}; });
  const config::ZelkConfig config;
  const auto before = std::chrono::seconds(1800000000);  // 2027
  const auto after = std::chrono::seconds(1900000000);   // 2030
  auto first = for_remote(context_for(server.origin(), before), config, "https://h/o/r");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->source, "cloud");
  ASSERT_TRUE(for_remote(context_for(server.origin(), before), config, "https://h/o/r"));
  EXPECT_EQ(server.requests().size(), 1u);
  // Past refresh_after (2029), so the cached entry no longer serves and a second request goes out.
  ASSERT_TRUE(for_remote(context_for(server.origin(), after), config, "https://h/o/r"));
  EXPECT_EQ(server.requests().size(), 2u);

  struct Case {
    int status;
    std::string body;
    std::string says;
  };
  // The "soon" answer also lacks `repo` and `author`, but the timestamps are checked before those.
  const std::vector<Case> cases = {
      {403, R"({"reason":"not a member"})", "no credential for https://h/x: not a member — no detail given"},
      {502, "<html>bad gateway</html>", "push credential response (HTTP 502 Bad Gateway) did not parse: "},
      {200, R"({"username":"u"})", "push credential answer had no `token`"},
      {200, R"({"username":"u","token":"t","expires_at":"soon","refresh_after":"x"})",
       "push credential `expires_at` is not a timestamp: "},
      {200, R"({"username":"u","token":"t","repo":"r","expires_at":"2030-01-01T00:00:00Z","refresh_after":"2030-01-01T00:00:00Z","author":{"name":"A"}})",
       "push credential answer named no author email"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    status = c.status;
    body = c.body;
    auto got = for_remote(context_for(server.origin(), before), config, "https://h/x");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with(c.says)) << got.error().message;
  }
  repo::Context nobody = context_for(server.origin(), before);
  // Blank counts as no member. The remote is new, because a cached one would be answered before
  // the member is looked at.
  nobody.env["ZELK_ACTING_MEMBER"] = "  ";
  EXPECT_TRUE(for_remote(nobody, config, "https://h/y").error().message.starts_with(
      "this box has not been told which member it is acting for"));
}

TEST(PushCredential, TheHelperPathIsQuotedForTheShell) {
  EXPECT_EQ(shell_quoted("/opt/it's here/zelk"), "'/opt/it'\\''s here/zelk'");
  EXPECT_EQ(git_config_args("/bin/zelk"),
            (std::vector<std::string>{"-c", "credential.helper=", "-c", "credential.helper=!'/bin/zelk' git-credential",
                                      "-c", "credential.useHttpPath=true"}));
}

}  // namespace
}  // namespace zelk::push_credential
