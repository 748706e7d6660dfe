/*
 * Checks the text `zelk_read_history` gives for a repository with no checkpoints, with two, and
 * when asked from a subdirectory. Each checkpoint is stored as a note on a commit of its own, so
 * the loop writes and commits a new file before adding it. The queries then show how the filter
 * treats case, spaces, agents and values that are not strings.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

TEST(McpReadHistory, LatestCheckpointsFilteredByWord) {
  zelk_test::GitRepo repo;
  McpContext ctx;
  ctx.cwd = repo.root();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  auto call = [&](Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_read_history"}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"]["content"][0]["text"].get<std::string>();
  };
  EXPECT_EQ(call(Json::object()), "No semantic history found.");

  auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  // One character over the limit: the reply keeps 240 and ends them with an ellipsis.
  const std::string long_intent(241, 'x');
  const std::pair<std::string, std::string> cps[] = {{"Auth flow rework", "alice"}, {long_intent, "bob"}};
  for (std::size_t i = 0; i < 2; ++i) {
    zelk_test::write_text(repo.root() / ("f" + std::to_string(i)), "x");
    repo.run_git({"add", "-A"});
    repo.run_git({"commit", "-qm", "c"});
    zelk::checkpoint::CheckpointData cp;
    // The reply shows only the first eight characters, so checkpoint 0 appears as "01234567".
    cp.id = std::to_string(i) + "123456789abcdef0123456789abcdef";
    cp.agent_id = cps[i].second;
    cp.intent = cps[i].first;
    cp.timestamp = 1000 + i;
    auto head = zelk_test::chomp(repo.run_git({"rev-parse", "HEAD"}).out);
    ASSERT_TRUE(store->add_note(head, cp));
  }
  // The query is trimmed and compared without regard to case, so "  AUTH " finds "Auth flow
  // rework".
  EXPECT_EQ(call(Json{{"query", "  AUTH "}}),
            "history[1]{id,agent,intent,nodes,ts}:\n  \"01234567\",alice,Auth flow rework,0,1000");
  // The filter looks at the agent as well as the intent.
  EXPECT_EQ(call(Json{{"query", "BoB"}}).find("history[1]"), 0u);
  // A query that is not a string is ignored, so both checkpoints come back.
  EXPECT_NE(call(Json{{"query", 5}}).find("history[2]"), std::string::npos);
  EXPECT_NE(call(Json::object()).find(std::string(240, 'x') + "…"), std::string::npos);
  EXPECT_EQ(call(Json{{"query", "Nope"}}), "No checkpoints matching 'nope'.");

  // The repository is opened at the working directory itself.
  std::filesystem::create_directories(repo.root() / "sub");
  McpContext sub = ctx;
  sub.cwd = repo.root() / "sub";
  McpServer in_sub(sub);
  RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_read_history"}}};
  EXPECT_EQ(in_sub.handle_request(r)["result"]["content"][0]["text"], "Not a git repository.");
}

}  // namespace
