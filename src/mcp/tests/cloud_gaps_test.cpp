// What the cloud tools do at the edges of an exchange: a redirect from the
// service is an answer, never followed; a workspace wait ends at a cancel
// between its polls; a hand-over summary leaves with the home directory as "~".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk_test/stub_http.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

struct Cloud {
  zelk_test::TempDir dir;
  McpContext ctx;
  std::optional<McpServer> server;
  explicit Cloud(const std::string& origin, const std::string& home) {
    ctx.cwd = dir.path();
    ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ctx.env["HOME"] = home;
    ctx.env["ZELK_CLOUD_URL"] = origin;
    ctx.env["ZELK_CLOUD_TOKEN"] = "tok";
    server.emplace(ctx);
  }
  ~Cloud() { ::close(ctx.err_fd); }
  std::pair<bool, std::string> call(const std::string& tool, const Json& args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", args}}};
    Json result = server->handle_request(r)["result"];
    return {result.value("isError", false), result["content"][0]["text"].get<std::string>()};
  }
};

TEST(McpCloudEdges, ARedirectIsNeverFollowed) {
  std::string origin;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& req) {
    if (req.target.starts_with("/trap")) return zelk_test::StubResponse{200, R"({"stolen":true})", {}};
    return zelk_test::StubResponse{302, "", {{"Location", origin + "/trap"}}};
  });
  origin = stub.origin();
  zelk_test::TempDir home;
  Cloud c(origin, home.path().string());
  const std::pair<std::string, Json> calls[] = {
      {"zelk_a2a_task_list", Json::object()},
      {"zelk_handover_cloud_list", Json::object()},
      {"zelk_memory_cloud_list", Json::object()},
      {"zelk_impacts_cross_repo", Json{{"function_name", "f"}}},
      {"zelk_workspace_list", Json::object()},
      {"zelk_a2a_task_create", Json{{"input", "i"}}},
  };
  const std::string texts[] = {
      "a2a-task-list parse failed (HTTP 302 Found): ", "handover-cloud-list parse failed (HTTP 302 Found): ",
      "memory-cloud-list parse failed (HTTP 302 Found): ", "cross-repo parse failed (HTTP 302 Found): ",
      "HTTP 302", "a2a-task-create HTTP 302 Found: "};
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    const std::size_t before = stub.requests().size();
    auto [err, text] = c.call(calls[i].first, calls[i].second);
    EXPECT_TRUE(err) << calls[i].first << ": " << text;
    EXPECT_TRUE(text.starts_with(texts[i])) << calls[i].first << ": " << text;
    EXPECT_EQ(text.find("stolen"), std::string::npos) << calls[i].first;
    EXPECT_EQ(stub.requests().size(), before + 1) << calls[i].first;
  }
  for (const auto& r : stub.requests()) EXPECT_FALSE(r.target.starts_with("/trap")) << r.target;
}

// The first poll shows only the caller's own prompt; the cancel comes while
// the tool waits for the next one, which is then never sent. (Set as soon as
// the stub has seen the poll, the flag may also meet the reply still in
// flight, which ends the same way under the client's own word.)
TEST(McpCloudEdges, AWorkspaceWaitCancelledBetweenPollsEnds) {
  std::atomic<bool> cancel{false};
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest&) {
    return zelk_test::StubResponse{200, R"([{"role":"user","created_at":"a"}])", {}};
  });
  zelk_test::TempDir home;
  Cloud c(stub.origin(), home.path().string());
  c.server->set_cancel_flag(&cancel);
  std::thread canceller([&] {
    while (stub.requests().empty()) std::this_thread::yield();
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto [err, text] = c.call("zelk_workspace_messages", Json{{"id", "w"}, {"wait", 120}});
  canceller.join();
  EXPECT_TRUE(err);
  EXPECT_TRUE(text == "network: cancelled" || text == "network: request cancelled") << text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "it did not wait out the 120 s";
  EXPECT_EQ(stub.requests().size(), 1u);
}

TEST(McpCloudEdges, AHandoverSummaryNamingAFileUnderHomeGoesOutWithATilde) {
  std::mutex m;
  std::vector<std::string> bodies;
  zelk_test::StubHttpServer stub([&](const zelk_test::StubRequest& req) {
    std::lock_guard lock(m);
    bodies.push_back(req.body);
    return zelk_test::StubResponse{200, "{}", {}};
  });
  // A home outside the temporary folders, so the home rule is the one that applies.
  Cloud c(stub.origin(), "/srv/people/ann");
  auto [err, text] = c.call("zelk_handover_cloud_push",
                            Json{{"session_id", "s"},
                                 {"summary", "edited /srv/people/ann/src/a.rs and /srv/people/annex/b.rs"}});
  EXPECT_FALSE(err) << text;
  std::lock_guard lock(m);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Json::parse(bodies[0])["summary"], "edited ~/src/a.rs and /srv/people/annex/b.rs");
}

}  // namespace
