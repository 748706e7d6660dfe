// Joining a cloud team against a stand-in of the cloud service: what is
// asked, what is recorded, and that every failure before the record leaves
// the configuration as it was.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cloud/cloud_join/cloud_join.hpp"
#include "config/config.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using namespace zelk;
using zelk_test::StubRequest;
using zelk_test::StubResponse;

// One entry for each path through the name search: a name that is not a string and is skipped, a
// name that does not match, and one that matches "acme/widgets" only when case is ignored.
constexpr const char* kRepos =
    R"({"repos":[{"github_full_name":5,"id":"r9"},{"github_full_name":"other/x","id":"r0"},{"github_full_name":"Acme/Widgets","id":"r1"}]})";

// A repository with an origin remote and a credentials file under its own home, plus the context
// that points join_team at them. `out` collects the printed lines.
struct Checkout {
  zelk_test::GitRepo repo;
  repo::Context ctx;
  std::ostringstream out;
  // `extra` is pasted in before the closing brace, so it must begin with a comma. The address is
  // stored with a trailing "/", which the expected request targets and messages show to be
  // dropped.
  explicit Checkout(const std::string& origin, const std::string& extra = "") {
    repo.git({"remote", "add", "origin", "git@github.com:acme/widgets.git"});
    zelk_test::write_text(credentials(), R"({"cloud_url":")" + origin + R"(/","cloud_api_token":"tok")" + extra + "}");
    ctx.cwd = repo.root();
    ctx.root = repo.root();
    ctx.home = repo.home();
  }
  std::filesystem::path credentials() const { return repo.home() / ".zelk/credentials.json"; }
  config::ZelkConfig stored() const { return config::ConfigDerudur::load(ctx); }
};

TEST(CloudJoin, TheCloudsNameIsRecordedAndTheBootstrapStoredWhole) {
  // The stub must exist before Checkout, which needs its address, yet the handler needs the
  // context; the pointer closes that circle and is set before the first request arrives.
  Checkout* here = nullptr;
  // "zones" is an object, so it counts as 0, and "more" is a member the counts ignore but the
  // stored file must keep.
  const std::string boot =
      R"({"function_bodies":[1,2],"recent_intents":[{"a":1}],"zones":{"n":1},"teammates":["a","b","c"],"more":true})";
  zelk_test::StubHttpServer stub([&](const StubRequest& r) {
    if (r.target == "/api/v2/orgs/acme/repos") {
      // Another command changes the configuration while the join asks.
      (void)config::ConfigDerudur::update(here->ctx, [](config::ZelkConfig& c) { c.dev_mode = true; });
      return StubResponse{200, kRepos, {}};
    }
    if (r.target == "/api/v2/repos/r1/bootstrap") return StubResponse{200, boot, {}};
    return StubResponse{404, "", {}};
  });
  // The name is already listed and routed to "old": the join must not list it twice and must
  // replace the organisation.
  Checkout c(stub.origin(), R"(,"team_repos":["Acme/Widgets"],"team_repos_cloud":{"Acme/Widgets":"old"})");
  here = &c;
  std::filesystem::create_directories(c.repo.root() / "sub");
  // From a subfolder the repository name still has to be found, and the bootstrap file is expected
  // under `sub`.
  c.ctx.cwd = c.repo.root() / "sub";
  auto done = cloud_join::join_team(c.ctx, "acme", std::nullopt, {c.out, false});
  ASSERT_TRUE(done) << done.error().message;

  const auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer tok");
  }
  const config::ZelkConfig cfg = c.stored();
  EXPECT_EQ(cfg.team_repos, std::vector<std::string>{"Acme/Widgets"});
  EXPECT_EQ(cfg.team_repos_cloud, (std::map<std::string, std::string>{{"Acme/Widgets", "acme"}}));
  EXPECT_TRUE(cfg.sync_enabled);
  EXPECT_TRUE(cfg.dev_mode) << "a change made while the join ran is kept";
  EXPECT_EQ(json::parse(zelk_test::read_text(c.repo.root() / "sub/.zelk/bootstrap.json")).value(),
            json::parse(boot).value());
  EXPECT_EQ(c.out.str(),
            "✓ Joined team acme (Acme/Widgets)\n"
            "  ☁ Bootstrap: 2 functions, 1 intents, 0 zones, 3 teammates online\n"
            "  → Run `zelk live watch` to see teammates in real time.\n");
}

TEST(CloudJoin, FailuresBeforeTheRecordChangeNothing) {
  struct Case {
    StubResponse repos;
    std::optional<std::string> repo;
    std::string message;
  };
  const Case cases[] = {
      {{403, "", {}}, std::nullopt, "not a member of 'acme' (HTTP 403 Forbidden). Ask an admin to invite your account."},
      {{401, "", {}}, std::nullopt, "not a member of 'acme' (HTTP 401 Unauthorized). Ask an admin to invite your account."},
      {{404, "", {}}, std::nullopt, "org 'acme' not found on cloud"},
      {{200, R"({"repos":[]})", {}}, std::nullopt, "org 'acme' has no repos on cloud yet. Push one via `zelk save` first."},
      {{200, R"({"repos":{"a":1}})", {}}, std::nullopt, "org 'acme' has no repos on cloud yet. Push one via `zelk save` first."},
      {{200, kRepos, {}}, "acme/gadgets", "repo 'acme/gadgets' not in org 'acme'. Available: other/x, Acme/Widgets"},
      {{200, R"({"repos":[{"github_full_name":"acme/widgets","id":3}]})", {}}, std::nullopt, "repo missing id"},
      {{200, "<html>", {}}, std::nullopt, "parse orgs/repos: "},
  };
  for (const Case& k : cases) {
    // The same reply goes to whatever is asked; the count of one request below is what shows that
    // the bootstrap was not requested.
    zelk_test::StubHttpServer stub([&](const StubRequest&) { return k.repos; });
    Checkout c(stub.origin());
    const std::string before = zelk_test::read_text(c.credentials());
    auto done = cloud_join::join_team(c.ctx, "acme", k.repo, {c.out, false});
    ASSERT_FALSE(done) << k.message;
    // A prefix is compared since the last case ends in the parser's own wording, which is not
    // fixed here.
    EXPECT_TRUE(done.error().message.starts_with(k.message)) << done.error().message;
    EXPECT_EQ(zelk_test::read_text(c.credentials()), before);
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(c.repo.root() / ".zelk/bootstrap.json"));
  }
  // Kept out of the table because the message contains the stub's address, which is known only
  // once it runs.
  zelk_test::StubHttpServer broken([](const StubRequest&) { return StubResponse{502, "", {}}; });
  Checkout c(broken.origin());
  EXPECT_EQ(cloud_join::join_team(c.ctx, "acme", std::nullopt, {c.out, false}).error().message,
            "cloud error 502 Bad Gateway: " + broken.origin() + "/api/v2/orgs/acme/repos");
}

TEST(CloudJoin, ABootstrapThatFailsKeepsTheMembership) {
  zelk_test::StubHttpServer stub([](const StubRequest& r) {
    if (r.target.starts_with("/api/v2/orgs/")) return StubResponse{200, kRepos, {}};
    return StubResponse{500, "", {}};
  });
  Checkout c(stub.origin());
  // The name given differs in case from the service's "Acme/Widgets", and the entry checked below
  // is under the service's spelling.
  auto done = cloud_join::join_team(c.ctx, "acme", "acme/WIDGETS", {c.out, false});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message,
            "joined acme but bootstrap failed: HTTP 500 Internal Server Error — membership is saved; re-run `zelk "
            "join-team acme` to hydrate, or wait for the next sync");
  EXPECT_EQ(c.stored().team_repos_cloud.at("Acme/Widgets"), "acme");
}

TEST(CloudJoin, WithoutAddressOrTokenNothingIsAsked) {
  zelk_test::StubHttpServer stub([](const StubRequest&) { return StubResponse{200, kRepos, {}}; });
  Checkout c(stub.origin());
  // The address is the same stub in both places; coming from the environment is enough to withhold
  // the stored token.
  c.ctx.env["ZELK_CLOUD_URL"] = stub.origin();
  EXPECT_EQ(cloud_join::join_team(c.ctx, "acme", std::nullopt, {c.out, false}).error().message,
            "no cloud_api_token — run `zelk connect` first")
      << "the stored token never goes to an address from the environment";
  // Without clearing, the address from the environment would hide the missing cloud_url.
  c.ctx.env.clear();
  zelk_test::write_text(c.credentials(), R"({"cloud_api_token":"tok"})");
  EXPECT_EQ(cloud_join::join_team(c.ctx, "acme", std::nullopt, {c.out, false}).error().message,
            "no cloud_url — run `zelk connect` first");
  EXPECT_TRUE(stub.requests().empty());
}

TEST(CloudJoin, TheSlugStaysInItsPathSegment) {
  zelk_test::StubHttpServer stub([](const StubRequest&) { return StubResponse{404, "", {}}; });
  Checkout c(stub.origin());
  (void)cloud_join::join_team(c.ctx, "../admin?x=1", std::nullopt, {c.out, false});
  ASSERT_EQ(stub.requests().size(), 1u);
  // Dots stay as they are, while "/", "?" and "=" become %2F, %3F and %3D, so the whole slug
  // remains between "orgs/" and "/repos". The 404 ends the join after one request.
  EXPECT_EQ(stub.requests()[0].target, "/api/v2/orgs/..%2Fadmin%3Fx%3D1/repos");
}

}  // namespace
