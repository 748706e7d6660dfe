// The live-team tools against the loopback stub: the exact requests for a
// repository and branch whose names hold "&" and "#", the failure texts, and
// what the message list does to the unread marker.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp/process_services.hpp"
#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"
#include "zelk_toon/toon.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;
namespace stdfs = std::filesystem;

// The name `acme&co/app#1` as it must appear in a query: "&" becomes %26, "/" %2F and "#" %23.
// Unescaped, the "&" would start another parameter and the "#" would cut off the rest.
constexpr std::string_view kRepoQuery = "repo=acme%26co%2Fapp%231";
constexpr std::string_view kBranchQuery = "branch=feat%26x%232";

// A repository with awkward remote and branch names, and a server whose cloud address is the given
// origin. Passing `nullopt` as the token leaves the variable unset, which is how the tests reach
// the refusals for a missing token.
struct Live {
  zelk_test::GitRepo repo;
  McpContext ctx;
  // Optional so that a test can change `ctx` and then build the server again with `emplace`.
  std::optional<McpServer> server;
  explicit Live(const std::string& origin, std::optional<std::string> token = "tok") {
    repo.git({"commit", "-q", "--allow-empty", "-m", "one"});
    // The repository name is taken from this address without its ".git", giving "acme&co/app#1" in
    // the requests.
    repo.git({"remote", "add", "origin", "https://github.com/acme&co/app#1.git"});
    repo.git({"checkout", "-q", "-b", "feat&x#2"});
    ctx.cwd = repo.root();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.env["HOME"] = repo.home().string();
    // The extra slashes must be dropped when a request is built: the targets checked below start
    // with a single "/api".
    ctx.env["ZELK_CLOUD_URL"] = origin + "//";
    if (token) ctx.env["ZELK_CLOUD_TOKEN"] = *token;
    server.emplace(ctx);
  }
  ~Live() { ::close(ctx.err_fd); }
  std::pair<bool, std::string> call(const std::string& tool, const Json& args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", args}}};
    Json result = server->handle_request(r)["result"];
    return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
  }
};

// A stub server that gives whatever answer is currently set, so one test can go through many
// replies on the same address. The lock covers the handler reading the answer while the test
// replaces it.
struct Recording {
  std::mutex m;
  int status = 200;
  std::string body = R"({"messages":[],"total":0})";
  std::vector<std::pair<std::string, std::string>> headers;
  // Declared last: the handler reads the members above, so they must exist before the stub starts
  // and outlive it when the object is destroyed.
  zelk_test::StubHttpServer stub{[this](const zelk_test::StubRequest&) {
    std::lock_guard lock(m);
    return zelk_test::StubResponse{status, body, headers};
  }};
  // Replaces status and body only; `headers` keeps whatever was set before.
  void answer(int s, std::string b) {
    std::lock_guard lock(m);
    status = s;
    body = std::move(b);
  }
};

TEST(McpLiveTools, ExactRequestsForARepositoryNamedWithAmpersandAndHash) {
  Recording rec;
  Live l(rec.stub.origin());
  // List, send, impacts and sync status give back the cloud's JSON re-encoded as TOON, so one
  // expected text serves them all.
  const std::string toon = zelk_toon::encode(Json::parse(rec.body));
  struct Case {
    std::string tool;
    Json args;
    std::string method, target, body, text;
  };
  const std::string q = std::string(kRepoQuery);
  // A limit is used only when it is a whole number from zero up: 5 and 0 go through, while "5", -1
  // and 2.5 fall back to 20. Null arguments count as none. Messages and alert ids are sent with
  // their spaces, an empty message is allowed, and a `to` that is not a string is left out of the
  // body.
  const Case cases[] = {
      {"zelk_msg_list", Json{{"limit", 5}}, "GET", "/api/v1/live/messages?" + q + "&limit=5", "", toon},
      {"zelk_msg_list", Json{{"limit", "5"}}, "GET", "/api/v1/live/messages?" + q + "&limit=20", "", toon},
      {"zelk_msg_list", Json{{"limit", -1}}, "GET", "/api/v1/live/messages?" + q + "&limit=20", "", toon},
      {"zelk_msg_list", Json{{"limit", 2.5}}, "GET", "/api/v1/live/messages?" + q + "&limit=20", "", toon},
      {"zelk_msg_list", Json{{"limit", 0}}, "GET", "/api/v1/live/messages?" + q + "&limit=0", "", toon},
      {"zelk_msg_list", Json(nullptr), "GET", "/api/v1/live/messages?" + q + "&limit=20", "", toon},
      {"zelk_msg_send", Json{{"message", " hi & bye # "}}, "POST", "/api/v1/live/messages",
       R"({"repo_full_name":"acme&co/app#1","branch":"feat&x#2","message":" hi & bye # "})", toon},
      {"zelk_msg_send", Json{{"message", ""}, {"to", "ann"}}, "POST", "/api/v1/live/messages",
       R"({"repo_full_name":"acme&co/app#1","branch":"feat&x#2","message":"","to":"ann"})", toon},
      {"zelk_msg_send", Json{{"message", "m"}, {"to", 7}}, "POST", "/api/v1/live/messages",
       R"({"repo_full_name":"acme&co/app#1","branch":"feat&x#2","message":"m"})", toon},
      {"zelk_live_impacts", Json{{"ignored", true}}, "GET", "/api/v1/live/impacts?" + q, "", toon},
      {"zelk_live_sync_status", Json::object(), "GET",
       "/api/v1/live/sync/status?" + q + "&" + std::string(kBranchQuery), "", toon},
      {"zelk_live_resolve", Json{{"alert_id", " a/1 "}}, "POST", "/api/v1/live/impacts/resolve",
       R"({"alert_id":" a/1 "})", "Impact alert  a/1  resolved."},
  };
  for (const Case& k : cases) {
    const std::size_t before = rec.stub.requests().size();
    auto [err, text] = l.call(k.tool, k.args);
    EXPECT_FALSE(err) << k.tool << ": " << text;
    EXPECT_EQ(text, k.text) << k.tool;
    auto reqs = rec.stub.requests();
    // Exactly one more request than before: neither a retry nor an extra lookup goes out.
    ASSERT_EQ(reqs.size(), before + 1) << k.tool;
    EXPECT_EQ(reqs.back().method, k.method) << k.tool;
    EXPECT_EQ(reqs.back().target, k.target) << k.tool << " " << k.args;
    EXPECT_EQ(reqs.back().body, k.body) << k.tool;
    EXPECT_EQ(reqs.back().headers.at("authorization"), "Bearer tok") << k.tool;
    EXPECT_EQ(reqs.back().headers.count("user-agent"), 0u) << k.tool;
  }
  // An empty array is an answer, not a failure; the resolve reads no body.
  rec.answer(200, "[]");
  EXPECT_EQ(l.call("zelk_live_impacts", Json::object()), std::make_pair(false, zelk_toon::encode(Json::array())));
  // The resolve tool goes by the status alone, so an empty or unreadable body still counts as
  // success. The tools that show the reply fail on such a body.
  rec.answer(204, "");
  EXPECT_EQ(l.call("zelk_live_resolve", Json{{"alert_id", "x"}}), std::make_pair(false, std::string("Impact alert x resolved.")));
  rec.answer(200, "not json");
  EXPECT_EQ(l.call("zelk_live_resolve", Json{{"alert_id", "x"}}), std::make_pair(false, std::string("Impact alert x resolved.")));
}

TEST(McpLiveTools, FailureTextsAndTheUnreadMarker) {
  Recording rec;
  Live l(rec.stub.origin());
  const stdfs::path marker = l.repo.root() / ".zelk/live/unread_messages";
  // Stands for unread messages, so the test can tell which calls remove the file.
  zelk_test::write_text(marker, "3");
  struct Case {
    int status;
    std::string body, tool;
    Json args;
    std::string prefix;
  };
  // Only the start of each text is compared, because a parser's own message follows "Invalid JSON
  // response: ". A 200 with an empty body is a failure for a tool that has to show the reply.
  const Case cases[] = {
      {500, "{}", "zelk_msg_list", Json::object(), "Failed to fetch messages: Cloud returned 500 Internal Server Error"},
      {200, "", "zelk_msg_list", Json::object(), "Failed to fetch messages: Invalid JSON response: "},
      {401, "{}", "zelk_msg_send", Json{{"message", "m"}}, "Failed to send message: Cloud returned 401 Unauthorized"},
      {200, "<html>", "zelk_live_impacts", Json::object(), "Failed to fetch impacts: Invalid JSON response: "},
      {503, "{}", "zelk_live_sync_status", Json::object(), "Sync status failed: Cloud returned 503 Service Unavailable"},
      {404, R"({"error":"gone"})", "zelk_live_resolve", Json{{"alert_id", "a"}}, "Failed to resolve: HTTP 404 Not Found"},
      // A redirect is an answer like any other: never followed, so the token stays with this address.
      {302, "", "zelk_msg_list", Json::object(), "Failed to fetch messages: Cloud returned 302 Found"},
  };
  // The redirect leads back to this same stub, so following it would show up as a second request
  // and break the count below.
  rec.headers = {{"Location", rec.stub.origin() + "/elsewhere"}};
  for (const Case& k : cases) {
    rec.answer(k.status, k.body);
    const std::size_t before = rec.stub.requests().size();
    auto [err, text] = l.call(k.tool, k.args);
    EXPECT_TRUE(err) << k.tool;
    EXPECT_TRUE(text.starts_with(k.prefix)) << k.tool << ": " << text;
    if (k.tool == "zelk_live_resolve") {
      // The whole text is compared here, so the "gone" in the reply's body would be noticed if it
      // were passed on.
      EXPECT_EQ(text, k.prefix) << "the body is not shown";
    }
    EXPECT_EQ(rec.stub.requests().size(), before + 1) << k.tool;
  }
  EXPECT_TRUE(stdfs::exists(marker)) << "a failed list leaves the marker";
  rec.answer(200, R"({"messages":[{"from":"ann"}],"total":1})");
  EXPECT_FALSE(l.call("zelk_msg_list", Json::object()).first);
  EXPECT_FALSE(stdfs::exists(marker)) << "reading clears the marker";
  // The marker is already gone by now, so its absence must not turn a good list into a failure.
  EXPECT_FALSE(l.call("zelk_msg_list", Json::object()).first) << "and a list without one succeeds";

  // Argument checks come first and send nothing; so does a missing token.
  Live none(rec.stub.origin(), std::nullopt);
  // Taken once for the whole run of refusals; the count is compared after the last of them, so a
  // single request from any of them fails the test.
  const std::size_t sent = rec.stub.requests().size();
  // This server has no token, yet a missing message, alert id or file path is reported first, so
  // arguments are checked before the token. A dry run of the pull needs a token too.
  const std::pair<std::pair<std::string, Json>, std::string> refused[] = {
      {{"zelk_msg_send", Json::object()}, "message is required."},
      {{"zelk_msg_send", Json{{"message", 5}}}, "message is required."},
      {{"zelk_live_resolve", Json{{"alert_id", 1}}}, "alert_id is required."},
      {{"zelk_msg_send", Json{{"message", "m"}}}, "Failed to send message: No cloud token configured"},
      {{"zelk_msg_list", Json::object()}, "Failed to fetch messages: No cloud token configured"},
      {{"zelk_live_impacts", Json::object()}, "Failed to fetch impacts: No cloud token configured"},
      {{"zelk_live_sync_status", Json::object()}, "Sync status failed: No cloud token configured"},
      {{"zelk_live_resolve", Json{{"alert_id", "a"}}}, "No cloud token configured."},
      {{"zelk_live_sync_push", Json{{"file_path", 3}}}, "Missing required parameter: file_path"},
      {{"zelk_live_sync_pull", Json{{"dry_run", true}}}, "Pull failed: No cloud token configured"},
      {{"zelk_radar_emit", Json{{"kind", "typing"}}},
       "unknown kind — use: started|editing|intent|impact|zone|paused|abandoned|committed"},
  };
  for (const auto& [call, text] : refused)
    EXPECT_EQ(none.call(call.first, call.second), std::make_pair(true, text)) << call.first << " " << call.second;
  // The message speaks of the file and not of the token, so the push reads the file before it
  // looks for a token.
  auto [missing_err, missing] = none.call("zelk_live_sync_push", Json{{"file_path", "src/a.rs"}});
  EXPECT_TRUE(missing_err);
  EXPECT_TRUE(missing.starts_with("Push failed: cannot read src/a.rs: ")) << missing;
  // A path that leaves the work tree is refused before anything is read.
  for (const std::string path : {"../outside.rs", "/etc/passwd"}) {
    auto [err, text] = none.call("zelk_live_sync_push", Json{{"file_path", path}});
    EXPECT_TRUE(err);
    EXPECT_TRUE(text.starts_with("Push failed: ")) << text;
    EXPECT_EQ(text.find("not built"), std::string::npos) << text;
  }
  EXPECT_EQ(rec.stub.requests().size(), sent);

  // Nobody listening on the port: the transport's failure.
  Live closed("http://127.0.0.1:9");
  auto [err, text] = closed.call("zelk_live_sync_status", Json::object());
  EXPECT_TRUE(err);
  EXPECT_TRUE(text.starts_with("Sync status failed: Cloud unreachable: ")) << text;
  // The resolve tool passes on the transport's failure without a prefix of its own, unlike the
  // sync status above.
  EXPECT_TRUE(closed.call("zelk_live_resolve", Json{{"alert_id", "a"}}).second.starts_with("Cloud unreachable: "));
}

// The team host seam of zelk_status: the host's probe and the sync status
// through the live-sync client, each asked once and then kept for seconds.
TEST(McpLiveTools, StatusShowsTheTeamHostThroughTheLiveClient) {
  Recording rec;
  // Two developers become "peers: 2" and three pending changes "count: 3", so each number in the
  // status can be traced to its own request.
  zelk_test::StubHttpServer stub([](const zelk_test::StubRequest& r) {
    if (r.target.starts_with("/api/v1/live/presence"))
      return zelk_test::StubResponse{200, R"({"developers":[{"u":"a"},{"u":"b"}]})", {}};
    return zelk_test::StubResponse{200, R"({"pending_changes":3})", {}};
  });
  Live l(stub.origin());
  l.ctx.pid = static_cast<int>(::getpid());
  ProcessServices services(l.ctx);
  // The pid was changed after `Live` had built its server, so the server is made again from the
  // updated context before the services are attached.
  l.server.emplace(l.ctx);
  l.server->set_services(services.services());
  auto [err, text] = l.call("zelk_status", Json::object());
  ASSERT_FALSE(err) << text;
  const std::size_t team = text.find("team:");
  ASSERT_NE(team, std::string::npos) << text;
  // The search starts at "team:", so the same words in an earlier section cannot satisfy the
  // check.
  for (const char* part : {"mothership: online", "peers: 2", "count: 3", "is_team_repo: false"})
    EXPECT_NE(text.find(part, team), std::string::npos) << part << "\n" << text;
  const auto reqs = stub.requests();
  // One request for presence and one for the sync status, in that order; a repeated probe would
  // raise the count.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].target, "/api/v1/live/presence?" + std::string(kRepoQuery));
  EXPECT_EQ(reqs[1].target, "/api/v1/live/sync/status?" + std::string(kRepoQuery) + "&" + std::string(kBranchQuery));
  EXPECT_FALSE(l.call("zelk_status", Json::object()).first);
  EXPECT_EQ(stub.requests().size(), 2u) << "the probe cache answers the second status";
}

}  // namespace
