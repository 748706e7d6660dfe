/*
 * Runs the graph tools of an MCP server against one small Python file. It first checks the
 * refusals and the answer for a repository without checkpoints, then commits the file and stores
 * its parsed nodes as a note on that commit. Query, path and explain are answered from that
 * checkpoint, while the working file is changed later to show when an answer is stale. A server
 * started in a subdirectory closes the test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "code/parser/semantic_parser.hpp"
#include "mcp/server.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/json.hpp"
#include "zelk_test/support.hpp"

namespace {

using zelk::Json;
using namespace zelk::mcp;

TEST(McpGraphTools, QueryPathExplainOverTheCheckpoints) {
  zelk_test::GitRepo repo;
  McpContext ctx;
  ctx.cwd = repo.root();
  ctx.err_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  McpServer server(ctx);
  auto call = [&](std::string name, Json args) {
    RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", std::move(name)}, {"arguments", std::move(args)}}};
    return server.handle_request(r)["result"];
  };
  auto text = [&](std::string name, Json args) { return call(std::move(name), std::move(args))["content"][0]["text"].get<std::string>(); };

  // Argument checks come before the repository is looked at.
  struct Refusal {
    std::string tool;
    Json args;
    std::string message;
  };
  // Blanks alone count as empty, a `from` without a `to` is not enough, and a number is not
  // accepted as a name.
  const std::vector<Refusal> refusals = {
      {"zelk_graph_query", Json{{"term", "   "}}, "missing required `term` (non-empty string)"},
      {"zelk_graph_path", Json{{"from", "a"}}, "missing required `from` and `to` (non-empty strings)"},
      {"zelk_graph_explain", Json{{"symbol", 3}}, "missing required `symbol` (non-empty string)"},
  };
  for (const auto& r : refusals) {
    const Json res = call(r.tool, r.args);
    EXPECT_EQ(res["isError"], true) << r.tool;
    EXPECT_EQ(res["content"][0]["text"], r.message);
  }
  const Json none = call("zelk_graph_query", Json{{"term", "x"}});
  // A repository without checkpoints is an ordinary answer, so the `isError` key is absent and not
  // merely false.
  EXPECT_FALSE(none.contains("isError"));
  EXPECT_EQ(none["content"][0]["text"].get<std::string>().rfind("No checkpoints yet", 0), 0u);

  // One call edge, from `top` to `leaf`, which gives the single caller and the one-hop path
  // checked below.
  const std::string source = "def leaf():\n    return 1\n\n\ndef top():\n    return leaf()\n";
  zelk_test::write_text(repo.root() / "m.py", source);
  repo.git({"add", "-A"});
  repo.git({"commit", "-qm", "c"});
  auto parser = zelk::parser::SemanticParser::create();
  ASSERT_TRUE(parser);
  zelk::checkpoint::CheckpointData cp;
  cp.id = "cp1";
  cp.timestamp = 1'700'000'000'000ULL;
  cp.ast_nodes = *parser->parse_file_with_path(source, "py", "m.py");
  auto store = zelk::checkpoint::CheckpointStore::open(repo.root());
  ASSERT_TRUE(store);
  // The note hangs on the HEAD commit, so the file has to be committed before the checkpoint can
  // be stored.
  ASSERT_TRUE(store->add_note(repo.git({"rev-parse", "HEAD"}), cp));

  auto q = zelk::json::parse(text("zelk_graph_query", Json{{"term", "  le "}, {"limit", 80}}));
  ASSERT_TRUE(q);
  // The term is trimmed before it is matched, and "le" finds `leaf` by part of its name.
  EXPECT_EQ((*q)["term"], "le");
  // The query shortens the graph version to 12 characters; the path tool gives all 64.
  EXPECT_EQ((*q)["graph_version"].get<std::string>().size(), 12u);
  ASSERT_EQ((*q)["hits"].size(), 1u);
  EXPECT_EQ((*q)["hits"][0]["identifier"], "leaf");
  EXPECT_EQ((*q)["hits"][0]["callers"], 1);

  // A negative hop limit is not refused and does not hide the direct call.
  auto p = zelk::json::parse(text("zelk_graph_path", Json{{"from", "top"}, {"to", "leaf"}, {"max_hops", -5}}));
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["found"], true);
  EXPECT_EQ((*p)["confidence"], 0.95);
  EXPECT_EQ((*p)["graph_version"].get<std::string>().size(), 64u);
  EXPECT_EQ(text("zelk_graph_path", Json{{"from", "top"}, {"to", "ghost"}}), "no definition named 'ghost' in the graph");

  auto e = zelk::json::parse(text("zelk_graph_explain", Json{{"symbol", "leaf"}}));
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["fresh"], true);
  EXPECT_EQ((*e)["callers"][0]["confidence_label"], "exact");
  // Nothing is committed here. `leaf` is still found through the checkpoint, but the file no
  // longer contains it, so the answer is marked as not fresh.
  zelk_test::write_text(repo.root() / "m.py", "def top():\n    return 2\n");
  EXPECT_EQ((*zelk::json::parse(text("zelk_graph_explain", Json{{"symbol", "leaf"}})))["fresh"], false);

  std::filesystem::create_directories(repo.root() / "sub");
  McpContext sub = ctx;
  sub.cwd = repo.root() / "sub";
  McpServer in_sub(sub);
  RpcRequest r{"2.0", "tools/call", Json(1), Json{{"name", "zelk_graph_query"}, {"arguments", Json{{"term", "x"}}}}};
  const Json outside = in_sub.handle_request(r)["result"];
  EXPECT_EQ(outside["isError"], true);
  EXPECT_EQ(outside["content"][0]["text"], "Not a git repository.");
}

}  // namespace
