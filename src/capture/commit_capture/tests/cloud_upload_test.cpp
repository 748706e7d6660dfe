/*
 * Runs the cloud upload calls against a local stub HTTP server and checks which requests and
 * callbacks come out. Each test builds a context from a fixture that holds the server and a
 * scratch repository, sets the sync callbacks, makes the calls, then reads the recorded requests
 * back from the server. One test pins the exact paths, headers and bodies; the other takes the
 * conditions for syncing away in turn and expects the server to stay untouched.
 */
#include <git2.h>
#include <gtest/gtest.h>

#include "capture/commit_capture/cloud_upload.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace cc = zelk::commit_capture;

// The server answers 500 to everything, so the tests look at what was sent and never depend on a
// successful reply. The sync callbacks are left unset here, and each test fills in those it wants
// to watch.
struct Cloud {
  zelk_test::StubHttpServer server{[](const zelk_test::StubRequest&) { zelk_test::StubResponse r;
    r.status = 500;
    return r;
  }};
  zelk_test::GitRepo repo;
  cc::CloudUploadContext ctx(zelk::config::ZelkConfig cfg, bool env_token = true) {
    cc::CloudUploadContext c;
    c.ctx.cwd = repo.root();
    c.ctx.home = repo.home();
    c.ctx.env["ZELK_CLOUD_URL"] = server.origin();
    if (env_token) c.ctx.env["ZELK_CLOUD_TOKEN"] = "tok-1";
    // The configuration is captured by value, so the loader stays valid after `ctx` has returned.
    c.load_config = [cfg] { return cfg; };
    return c;
  }
};

TEST(CommitCaptureCloudUpload, SendsTheSessionAndTheReviewWithTheToken) {
  Cloud cloud;
  auto c = cloud.ctx({});
  std::vector<std::string> synced;
  c.sync_checkpoints = [&](std::string_view r) { synced.push_back("checkpoints " + std::string(r)); };
  c.sync_commits = [&](std::string_view r, git_repository* repo, std::size_t limit) {
    // Recorded only when a repository handle arrives. The test passes none itself, so the expected
    // "commits" entry shows that the call supplied one.
    if (repo) synced.push_back("commits " + std::string(r) + " " + std::to_string(limit));
  };
  const zelk::Json session = {{"session_id", "s1"}, {"phase", "Ended"}};
  cc::sync_after_checkpoint(c, "git@github.com:acme/widgets.git", session);
  cc::upload_review(c, "https://github.com/acme/widgets", zelk::Json{{"summary", "PR review: 2 changes, risk Low"}});
  EXPECT_EQ(synced, (std::vector<std::string>{"checkpoints git@github.com:acme/widgets.git",
                                              "commits git@github.com:acme/widgets.git 100"}));
  const auto reqs = cloud.server.requests();
  // Exactly two: the 500 given to the session upload neither causes a second try nor stops the
  // review upload.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/v1/sync/sessions");
  EXPECT_EQ(reqs[0].headers.at("authorization"), "Bearer tok-1");
  auto body = zelk::json::parse(reqs[0].body);
  ASSERT_TRUE(body);
  std::vector<std::string> keys;
  for (auto it = body->begin(); it != body->end(); ++it) keys.push_back(it.key());
  // The whole key list is compared, so an extra field fails as well as a missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"former_repo_names", "repo_full_name", "sessions"}));
  EXPECT_EQ((*body)["repo_full_name"], "acme/widgets");
  EXPECT_EQ((*body)["sessions"], zelk::Json::array({session}));
  EXPECT_EQ(reqs[1].target, "/api/v1/sync/reviews");
  EXPECT_EQ(zelk::json::parse(reqs[1].body)->dump(),
            R"({"repo_full_name":"acme/widgets","reviews":[{"summary":"PR review: 2 changes, risk Low"}]})");
}

TEST(CommitCaptureCloudUpload, SendsNothingWithoutItsGates) {
  zelk::config::ZelkConfig on;
  on.sync_enabled = true;
  on.cloud_api_token = "stored";
  struct Case {
    const char* name;
    zelk::config::ZelkConfig cfg;
    bool origin;
    bool env_token;
    bool expect_sync;
    std::size_t expect_requests;
  };
  // `off` and `no_token` each differ from `on` in one setting, so a failing row points at a single
  // condition.
  zelk::config::ZelkConfig off = on;
  off.sync_enabled = false;
  zelk::config::ZelkConfig no_token = on;
  no_token.cloud_api_token.reset();
  const Case cases[] = {
      {"sync off", off, true, true, false, 0},
      {"no stored token", no_token, true, true, false, 0},
      {"no origin", on, false, true, false, 0},
      // A stored token never goes to an address from the environment.
      {"address from the environment only", on, true, false, true, 0},
      {"all there", on, true, true, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Cloud cloud;
    if (k.origin) cloud.repo.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"});
    auto c = cloud.ctx(k.cfg, k.env_token);
    bool synced = false;
    c.sync_checkpoints = [&](std::string_view) { synced = true; };
    zelk::git::init();
    zelk::git::Repository repo;
    ASSERT_EQ(git_repository_open(zelk::git::out_ptr(repo), cloud.repo.root().c_str()), 0);
    cc::sync_after_commit(c, repo.get(), std::nullopt);
    // The server must see nothing in all five rows; what tells them apart is whether the
    // checkpoint callback ran.
    EXPECT_EQ(synced, k.expect_sync);
    EXPECT_EQ(cloud.server.requests().size(), k.expect_requests);
  }
}

}  // namespace
