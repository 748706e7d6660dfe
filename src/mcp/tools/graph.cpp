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

// Answers symbol searches, call-chain questions and symbol explanations from a graph derived from
// the repository's checkpoints. Each tool reads its arguments, then calls graph_ops_view, which
// yields either a View or a finished result that the tool hands back unchanged. With a View, the
// tool passes the reverse graph and what else the query needs to graph_ops and returns the answer
// as pretty-printed JSON. The View lives for one call only, and the rows at the end bind each
// function to its tool name, argument checks and schema.
constexpr std::string_view kNoCheckpoints =
    "No checkpoints yet — the semantic graph is empty. Run `zelk init` (baseline) or commit through the Zelk hooks, "
    "then retry.";

// The nodes with their version, and the reverse graph built from those same nodes. They travel
// together so that an answer never mixes two states of the history.
struct View {
  context_slice::GraphView view;
  callgraph::ReverseGraph graph;
};

// The view of the repository at the server's directory, or the result the tool returns instead.
std::variant<View, Json> graph_ops_view(const McpContext& ctx) {
  // libgit2 must be initialised before its other functions are used, so this comes ahead of the
  // open.
  git::init();
  git::Repository repo;
  // NO_SEARCH keeps libgit2 from walking up the parents: the server's directory must itself be the
  // repository, and a subfolder of one gets the error.
  if (git_repository_open_ext(git::out_ptr(repo), ctx.cwd.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
    return error_result("Not a git repository.");
  std::vector<checkpoint::CheckpointData> all;
  {
    checkpoint::CheckpointStore store(repo.get());
    // A listing that fails leaves the vector empty and so ends in the same answer as a repository
    // without checkpoints.
    if (auto listed = store.get_all_checkpoints()) all = std::move(*listed);
  }
  // An empty history is an ordinary text answer with advice, not an error result.
  if (all.empty()) return text_result(std::string(kNoCheckpoints));
  View v;
  v.view = context_slice::current_graph_view(all, 30);
  // The graph is built from the nodes already stored in v, so the view has to be assigned first.
  v.graph = callgraph::ReverseGraph::build(v.view.nodes);
  return v;
}

}  // namespace

// The optional term is dereferenced without a test; that relies on the nonblank row in
// kGraphQueryArgs having turned away a missing or blank one.
Json tool_graph_query(const ToolCall& call) {
  auto term = call.trimmed("term");
  // No limit gives 10, 200 becomes 50, and 0 stays 0. The minimum is taken in 64 bits before the
  // value becomes a size_t.
  const std::size_t limit = std::min<std::uint64_t>(call.u64("limit").value_or(10), 50);
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  Json reply = Json::object();
  reply["term"] = *term;
  // Only a 12-character prefix is shown; a shorter version string comes out whole.
  reply["graph_version"] = v.view.graph_version.substr(0, 12);
  Json hits = Json::array();
  for (const auto& h : graph_ops::query_symbols(v.view.nodes, v.graph, *term, limit)) hits.push_back(graph_ops::to_json(h));
  reply["hits"] = std::move(hits);
  return text_result(json::dump_pretty(reply));
}

// As in the query tool, both names are dereferenced on the strength of their nonblank rows. The
// order matters: the chain is searched from the caller to the callee.
Json tool_graph_path(const ToolCall& call) {
  auto from = call.trimmed("from");
  auto to = call.trimmed("to");
  const std::uint64_t max_hops = call.u64("max_hops").value_or(8);
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  // The hop count is clamped to 1000 before the cast, so a huge argument cannot be cut to an
  // unrelated small number where size_t is narrower than 64 bits.
  auto r = graph_ops::dependency_path(v.view.nodes, v.graph, v.view.graph_version, *from, *to,
                                      static_cast<std::size_t>(std::min<std::uint64_t>(max_hops, 1'000)));
  // A failed search is returned as plain text, so the caller reads the message as an answer rather
  // than as a failed tool.
  if (!r) return text_result(r.error().message);
  return text_result(json::dump_pretty(graph_ops::to_json(*r)));
}

Json tool_graph_explain(const ToolCall& call) {
  auto symbol = call.trimmed("symbol");
  const auto file = call.text("file");
  auto got = graph_ops_view(call.server.context());
  if (auto* done = std::get_if<Json>(&got)) return *done;
  const View& v = std::get<View>(got);
  // The hint is a view into file, which therefore has to stay alive until explain_symbol returns.
  // Without the argument the hint stays unset, which is not the same as an empty string.
  std::optional<std::string_view> hint;
  if (file) hint = *file;
  auto r = graph_ops::explain_symbol(call.server.context().cwd, v.graph, *symbol, hint, v.view.graph_version);
  if (!r) return text_result(r.error().message);
  return text_result(json::dump_pretty(graph_ops::to_json(*r)));
}

namespace tool_rows {

using K = ArgCheck::Kind;

constexpr ArgCheck kGraphQueryArgs[] = {
    {"term", K::nonblank, "missing required `term` (non-empty string)"},
    {"limit", K::u64},
};

const ToolDef graph_query{
    .name = "zelk_graph_query",
    .run = tool_graph_query,
    .args = kGraphQueryArgs,
    .entry = R"json({
  "description": "Find definitions matching a term in the semantic graph, confidence-ranked (exact > prefix > substring). Each hit cites graph evidence: node id, kind, file:line, signature, inbound caller count, and the graph version the answer was computed against. Use for 'is there a function like X' when you don't have the exact name; for the full body of a known symbol use zelk_context_slice instead.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "term": {
        "type": "string",
        "description": "Symbol name or partial name to search for."
      },
      "limit": {
        "type": "integer",
        "description": "Max hits (default 10, cap 50)."
      }
    },
    "required": [
      "term"
    ]
  },
  "annotations": {
    "title": "Graph Symbol Query",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// Both rows carry the same message, so whichever of the two is missing, the caller learns that
// both are needed.
constexpr ArgCheck kGraphPathArgs[] = {
    {"from", K::nonblank, "missing required `from` and `to` (non-empty strings)"},
    {"to", K::nonblank, "missing required `from` and `to` (non-empty strings)"},
    {"max_hops", K::u64},
};

const ToolDef graph_path{
    .name = "zelk_graph_path",
    .run = tool_graph_path,
    .args = kGraphPathArgs,
    .entry = R"json({
  "description": "Shortest call chain from one symbol to another through the semantic graph — 'does A transitively call B, and through what'. Every hop cites the edge's resolution confidence (exact / import-resolved / name-only) and the chain's overall confidence is the product of its edges, so one weak hop is visible. Follows call direction only; reports honestly when no chain exists within max_hops.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "from": {
        "type": "string",
        "description": "Caller-side symbol name."
      },
      "to": {
        "type": "string",
        "description": "Callee-side symbol name."
      },
      "max_hops": {
        "type": "integer",
        "description": "Max hops to search (default 8, cap 16)."
      }
    },
    "required": [
      "from",
      "to"
    ]
  },
  "annotations": {
    "title": "Graph Dependency Path",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

// file is checked as plain text, not as nonblank, because it is only a hint for telling
// definitions of the same name apart.
constexpr ArgCheck kGraphExplainArgs[] = {
    {"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
    {"file", K::text},
};

const ToolDef graph_explain{
    .name = "zelk_graph_explain",
    .run = tool_graph_explain,
    .args = kGraphExplainArgs,
    .entry = R"json({
  "description": "Everything the semantic graph knows about one symbol: definition site, signature, callers with per-edge confidence, callee names, stub flag — plus a worktree freshness check (fresh:false means the identifier no longer appears in its file, so the citation predates an edit and must not be trusted as current). Cites node ids and the graph version. For the symbol's body, follow up with zelk_context_slice.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "symbol": {
        "type": "string",
        "description": "Symbol to explain."
      },
      "file": {
        "type": "string",
        "description": "Optional file path to disambiguate same-named definitions."
      }
    },
    "required": [
      "symbol"
    ]
  },
  "annotations": {
    "title": "Graph Explain Symbol",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": false,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
