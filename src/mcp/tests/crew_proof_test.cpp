/*
 * Drives an in-process MCP server over a temporary git repository and checks which landed tasks
 * get a proof from `.zelk/goals.jsonl`. Three tasks go straight into the loop graph, and one
 * ledger run is written by hand. Each task is then claimed and completed over the tools, with a
 * commit the run matches, one it does not, or none. The status reply is read last and indexed by
 * title, so the order of landing does not matter.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_loop/loop.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

// A landed task shows the goal ledger's run for its commit as its proof.
TEST(McpCrewProof, LandedTasksCarryTheLedgersVerdict) {
  zelk_test::GitRepo repo;
  McpContext ctx;
  ctx.cwd = repo.root();
  ctx.pid = 4242;
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  auto graph = zelk_loop::LoopGraph::at(repo.root(), zelk::repo::Context{}.clock);
  // The ledger run below holds only the first twelve digits, "0123456789ab", so the match has to
  // be by prefix, not equality.
  const std::string full = "0123456789abcdef0123456789abcdef01234567";
  std::vector<std::string> ids;
  for (const char* title : {"proved", "unproved", "no commit"}) {
    auto t = graph.create(title, "do it", "medium", "subtask", {}, std::nullopt, std::nullopt, {});
    ASSERT_TRUE(t) << t.error().message;
    ids.push_back(t->id);
  }
  zelk_test::write_text(
      repo.root() / ".zelk/goals.jsonl",
      R"({"id":"goal_1","text":"g","runs":[{"run_key":"build:0123456789ab","verdict":"not_wired","ok":1,"total":3,)"
      R"("commit":"0123456789ab","at":1}],"created_at":1,"updated_at":1})"
      "\n");

  auto call = [&](const std::string& tool, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", tool}, {"arguments", std::move(args)}}};
    Json result = server.handle_request(r)["result"];
    EXPECT_FALSE(result.value("isError", false)) << result;
    auto body = zelk::json::parse(result["content"][0]["text"].get<std::string>());
    return body ? *body : Json(nullptr);
  };
  const std::vector<Json> commits = {full, "fedcba9876543210", nullptr};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    call("zelk_crew_claim", Json{{"id", ids[i]}});
    Json args = {{"id", ids[i]}};
    // A null entry leaves the `commit` key out altogether instead of sending a null.
    if (!commits[i].is_null()) args["commit"] = commits[i];
    call("zelk_crew_complete", args);
  }
  Json landed = call("zelk_crew_status", Json::object())["crew"]["just_landed"];
  ASSERT_EQ(landed.size(), 3u) << landed;
  std::map<std::string, Json> proof;
  for (const Json& l : landed) proof[l["title"]] = l["proof"];
  // The verdict is carried as it stands, even a failing 1 of 3, without the run's key, commit or
  // time.
  EXPECT_EQ(zelk::json::dump(proof["proved"]), R"({"verdict":"not_wired","ok":1,"total":3})");
  EXPECT_TRUE(proof["unproved"].is_null());
  EXPECT_TRUE(proof["no commit"].is_null());
  ::close(ctx.err_fd);
}

}  // namespace
