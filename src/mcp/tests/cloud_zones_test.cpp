// The cloud zone claims of a cloud-routed repository against a stand-in of
// the cloud service.

#include <gtest/gtest.h>

#include "cloud/cloud_zones/cloud_zones.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk::cloud_zones;

// A repository whose origin is acme/widgets, with a home whose credentials file holds the address,
// a token and one team repository, "recorded". Passing a different name there makes the file and
// the git remote disagree. The context points into directories that repo owns, so it is usable
// only while this object lives.
struct Routed {
  zelk_test::GitRepo repo;
  zelk::repo::Context ctx;
  explicit Routed(const std::string& origin, const std::string& recorded = "acme/widgets") {
    repo.git({"remote", "add", "origin", "git@github.com:acme/widgets.git"});
    zelk_test::write_text(repo.home() / ".zelk/credentials.json",
                          R"({"cloud_url":")" + origin + R"(/","cloud_api_token":"tok","team_repos_cloud":{")" + recorded +
                              R"(":"acme"}})");
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
  }
};

TEST(CloudZones, RoutingFollowsTheOriginExactly) {
  EXPECT_TRUE(cloud_routed_for_current_repo(Routed("http://127.0.0.1:9").ctx));
  // The recorded name differs from the remote in case alone, and that is enough to stop the
  // routing.
  EXPECT_FALSE(cloud_routed_for_current_repo(Routed("http://127.0.0.1:9", "Acme/Widgets").ctx));
  Routed moved("http://127.0.0.1:9");
  // The credentials still list acme/widgets, so a false answer shows that the remote is read
  // afresh from git.
  moved.repo.git({"remote", "set-url", "origin", "https://github.com/acme/other.git"});
  EXPECT_FALSE(cloud_routed_for_current_repo(moved.ctx));
}

TEST(CloudZones, ClaimsAndTheirFailures) {
  struct Case {
    int status;
    std::string body;
    std::string outcome;  // the claim's id, or the error's message
    bool ok;
  };
  // A numeric id does not fail the claim; it leaves the id empty. An unreadable body does fail it,
  // even with status 200.
  const Case cases[] = {
      {201, R"({"zone":{"id":"z-1"}})", "z-1", true},
      {201, R"({"zone":{"id":7}})", "", true},
      {200, "not json", "parse: ", false},
      {409, "taken", "HTTP 409 Conflict", false},
  };
  for (const Case& c : cases) {
    zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) { return zelk_test::StubResponse{c.status, c.body, {}}; });
    Routed r(stub.origin());
    auto claimed = claim_zone(r.ctx, "src/", "block");
    // Fatal, because the branches below read either the value or the error, and the wrong one
    // would not be there.
    ASSERT_EQ(claimed.has_value(), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(claimed->id, c.outcome);
      // The stub's reply carries nothing but an id, so path, type and status must come from the
      // claim that was asked for.
      EXPECT_EQ(claimed->zone_path, "src/");
      EXPECT_EQ(claimed->claim_type, "block");
      EXPECT_EQ(claimed->status, "active");
    } else {
      EXPECT_TRUE(claimed.error().message.starts_with(c.outcome)) << claimed.error().message;
    }
    const auto seen = stub.requests();
    // Each row has its own stub, so one request also means that a 409 is not retried.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/v2/zones");
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].body, R"({"zone_path":"src/","claim_type":"block","status":"active"})");
  }
}

TEST(CloudZones, WhatIsMissingIsNamedBeforeAnyRequest) {
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest&) { return zelk_test::StubResponse{201, "{}", {}}; });
  Routed r(stub.origin());
  r.ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  EXPECT_EQ(claim_zone(r.ctx, "src/", "warn").error().message, "no cloud token — run `zelk connect`")
      << "a stored token never goes to an address from the environment";
  zelk_test::write_text(r.repo.home() / ".zelk/credentials.json", R"({"cloud_api_token":"tok"})");
  // Clearing the environment matters: with the address gone from both places, the error moves from
  // the missing token to the missing connection.
  r.ctx.env.clear();
  EXPECT_EQ(claim_zone(r.ctx, "src/", "warn").error().message, "not connected — run `zelk connect`");
  EXPECT_TRUE(stub.requests().empty());
}

}  // namespace
