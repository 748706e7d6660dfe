// zelk_graph_query, zelk_graph_path, zelk_graph_explain: the semantic graph of
// the repository in the server's directory, built from its checkpoints anew
// on every call.

#include <git2.h>

#include <algorithm>
#include <variant>

#include <nlohmann/json.hpp>

#include "code/callgraph/callgraph.hpp"
#include "code/context_slice/context_slice.hpp"
#include "code/graph_ops/graph_ops.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

constexpr std::string_view kNoCheckpoints =
    "No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, "
    "then retry.";

struct View {
  context_slice::GraphView view;
  callgraph::ReverseGraph graph;
};

// The view of the repository at the server's directory, or the result the tool returns instead.
std::variant<View, Json> graph_ops_view(const McpContext& ctx) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return error_result("Not a git repository.");
  std::vector<checkpoint::CheckpointData> all;
  {
    checkpoint::CheckpointStore store(repo.get());
    if (auto listed = store.get_all_checkpoints()) all = std::move(*listed);
  }
  if (all.empty()) return text_result(std::string(kNoCheckpoints));
  View v;
  v.view = context_slice::current_graph_view(all, 30);
  v.graph = callgraph::ReverseGraph::build(v.view.nodes);
  return v;
}

// A trimmed, non-blank string argument.
std::optional<std::string> trimmed(const Json& args, std::string_view key) {
  auto s = arg_nonblank(args, key);
  if (!s) return std::nullopt;
  return trim_copy(*s);
}

}  // namespace

Json tool_graph_query(const ToolCall& call) {
  auto term = trimmed(call.args, "term");
  if (!term) return error_result("missing required `term` (non-empty string)");
  const std::size_t limit = std::min<std::uint64_t>(arg_u64(call.args, "limit").value_or(10), 50);
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  Json reply = Json::object();
  reply["term"] = *term;
  reply["graph_version"] = v.view.graph_version.substr(0, 12);
  Json hits = Json::array();
  for (const auto& h : graph_ops::query_symbols(v.view.nodes, v.graph, *term, limit)) hits.push_back(graph_ops::to_json(h));
  reply["hits"] = std::move(hits);
  return text_result(json::dump_pretty(reply));
}

Json tool_graph_path(const ToolCall& call) {
  auto from = trimmed(call.args, "from");
  auto to = trimmed(call.args, "to");
  if (!from || !to) return error_result("missing required `from` and `to` (non-empty strings)");
  const std::uint64_t max_hops = arg_u64(call.args, "max_hops").value_or(8);
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  auto r = graph_ops::dependency_path(v.view.nodes, v.graph, v.view.graph_version, *from, *to,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(max_hops, 1'000)));
  if (!r) return text_result(r.error().message);
  return text_result(json::dump_pretty(graph_ops::to_json(*r)));
}

Json tool_graph_explain(const ToolCall& call) {
  auto symbol = trimmed(call.args, "symbol");
  if (!symbol) return error_result("missing required `symbol` (non-empty string)");
  const auto file = arg_string(call.args, "file");
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  std::optional<std::string_view> hint;
  if (file) hint = *file;
  auto r = graph_ops::explain_symbol(call.server.context().cwd, v.graph, *symbol, hint, v.view.graph_version);
  if (!r) return text_result(r.error().message);
  return text_result(json::dump_pretty(graph_ops::to_json(*r)));
}

}  // namespace zelk::mcp
