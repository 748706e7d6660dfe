// zelk msg and the team board of zelk team zones end to end: the built binary in a scratch
// repository against the loopback stub, with the exact requests, the printed lines and the
// unread marker.

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "zelk/json.hpp"
#include "zelk_run.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

namespace stdfs = std::filesystem;
using zelk_e2e::Ran;

struct Stub {
  std::mutex m;
  std::map<std::string, zelk_test::StubResponse> answers;  // by path without the query
  zelk_test::StubHttpServer server{[this](const zelk_test::StubRequest& r) {
    std::lock_guard lock(m);
    const std::string path = r.target.substr(0, r.target.find('?'));
    auto it = answers.find(r.method + " " + path);
    return it == answers.end() ? zelk_test::StubResponse{404, "{}", {}} : it->second;
  }};
};

struct Scratch {
  zelk_test::TempDir dir{"zelk-live-team-e2e"};
  stdfs::path root = dir.path() / "repo";
  stdfs::path home = dir.path() / "home";
  Scratch() {
    stdfs::create_directories(home);
    stdfs::create_directories(root);
    zelk_test::git_init(root);
    zelk_test::write_file(root / "README.md", "hello\n");
    zelk_test::git(root, {"add", "."});
    zelk_test::git(root, {"-c", "user.name=t", "-c", "user.email=t@e", "commit", "-qm", "one"});
    zelk_test::git(root, {"checkout", "-qb", "fix&1"});
    zelk_test::git(root, {"remote", "add", "origin", "git@github.com:acme/r&d#2.git"});
  }
  Ran zelk(const std::vector<std::string>& args, const std::string& origin) const {
    return zelk_e2e::run_zelk(args, root, home,
                              {{"ZELK_CLOUD_URL", origin}, {"ZELK_CLOUD_TOKEN", "tok"}, {"XDG_CONFIG_HOME", std::nullopt}});
  }
};

TEST(LiveTeamE2E, MsgSendAndListThroughTheLiveService) {
  Stub stub;
  stub.answers["POST /api/v1/live/messages"] = {200, R"({"id":"m-7"})", {}};
  stub.answers["GET /api/v1/live/messages"] = {
      200,
      R"({"total":2,"messages":[{"from":"ann","branch":"main","message":"hello","created_at":"t1"},)"
      R"({"from":"bot","to":"me","branch":"dev","message":"done","created_at":"t2","is_agent":true}]})",
      {}};
  Scratch s;
  Ran r = s.zelk({"msg", "send", "hi & bye"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("✓ Message broadcast to team (m-7)\n  ✓ Block recorded: BlockId(", 0), 0u) << r.out;
  r = s.zelk({"msg", "send", "psst", "--to", "ann"}, stub.server.origin());
  EXPECT_EQ(r.out.rfind("✓ Message sent to ann (m-7)\n", 0), 0u) << r.out;
  auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"repo_full_name":"acme/r&d#2","branch":"fix&1","message":"hi & bye"})");
  EXPECT_EQ(reqs[1].body, R"({"repo_full_name":"acme/r&d#2","branch":"fix&1","message":"psst","to":"ann"})");

  const stdfs::path marker = s.root / ".zelk/live/unread_messages";
  zelk_test::write_text(marker, "2");
  r = s.zelk({"msg", "list", "--limit", "5"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "💬 2 messages\n\n  │ ann on main t1\n  │   hello\n  │\n  │ 🤖 bot → me on dev t2\n  │   done\n  │\n");
  EXPECT_EQ(stub.server.requests().back().target, "/api/v1/live/messages?repo=acme%2Fr%26d%232&limit=5");
  EXPECT_FALSE(stdfs::exists(marker));

  // A failure is a line, the marker stays, the status is still 0; the block is kept all the same.
  zelk_test::write_text(marker, "2");
  {
    std::lock_guard lock(stub.m);
    stub.answers["GET /api/v1/live/messages"] = {500, "{}", {}};
    stub.answers["POST /api/v1/live/messages"] = {403, "{}", {}};
  }
  r = s.zelk({"msg", "list", "--json"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "✗ Failed to fetch messages: Cloud returned 500 Internal Server Error\n");
  EXPECT_TRUE(stdfs::exists(marker));
  r = s.zelk({"msg", "send", "x"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("✗ Failed to send message: Cloud returned 403 Forbidden\n  ✓ Block recorded: ", 0), 0u) << r.out;
}

TEST(LiveTeamE2E, TeamZonesAskTheTeamBoard) {
  Stub stub;
  stub.answers["POST /api/v1/live/zones"] = {200, R"({"id":"zone-remote"})", {}};
  stub.answers["GET /api/v1/live/zones"] = {200, R"({"zones":[{"id":"z1"}]})", {}};
  stub.answers["GET /api/v1/live/zones/check"] = {
      200, R"({"blocked":true,"conflicts":[{"username":"ann","mode":"block","label":"auth"}]})", {}};
  stub.answers["DELETE /api/v1/live/zones/zone-12345678"] = {200, "{}", {}};
  Scratch s;
  Ran r = s.zelk({"team", "zones", "claim", "src/a b/**", "--label", "auth"}, stub.server.origin());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("not shared"), std::string::npos) << r.out;
  r = s.zelk({"team", "zones", "list", "--json"}, stub.server.origin());
  auto listed = zelk::json::parse(r.out);
  ASSERT_TRUE(listed) << r.out;
  EXPECT_EQ((*listed)["remote"], (zelk::Json{{"zones", {{{"id", "z1"}}}}}));
  EXPECT_TRUE((*listed)["remote_error"].is_null());
  r = s.zelk({"team", "zones", "check", "src/a&b.rs"}, stub.server.origin());
  EXPECT_NE(r.out.find("ann has claimed this area [block]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocked"), std::string::npos) << r.out;
  // An id for the path is cut to letters, digits, "-" and "_".
  r = s.zelk({"team", "zones", "release", "zone-1234/../5678"}, stub.server.origin());
  EXPECT_EQ(r.status, 0);
  const auto reqs = stub.server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].body, R"({"repo_full_name":"acme/r&d#2","patterns":["src/a b/**"],"mode":"warn","label":"auth"})");
  EXPECT_EQ(reqs[1].target, "/api/v1/live/zones?repo=acme%2Fr%26d%232");
  EXPECT_EQ(reqs[2].target, "/api/v1/live/zones/check?repo=acme%2Fr%26d%232&file_path=src%2Fa%26b.rs");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[3].target, "/api/v1/live/zones/zone-12345678");
  EXPECT_EQ(r.out, "✓ Zone zone-1234/../5678 released on the team board (nothing local by that id)\n");

  // The service's 404 is the decoding's hint.
  {
    std::lock_guard lock(stub.m);
    stub.answers.erase("GET /api/v1/live/zones");
  }
  r = s.zelk({"team", "zones", "list"}, stub.server.origin());
  EXPECT_NE(r.out.find("team-wide zones unavailable: HTTP 404 — this cloud doesn't serve that endpoint"),
            std::string::npos)
      << r.out;
}

}  // namespace
