/*
 * Answers one graph subcommand from start to finish and returns its output as a string.
 * handle_graph_command first builds a View from the stored checkpoints, then passes it with the
 * command to one run_ function. The query, path and explain runners ask the graph functions for a
 * result and render it as JSON or text, while export serialises the whole graph and may write it
 * to disk. Failures travel up as unexpected values, but an empty query result or an unfound path
 * is a normal answer.
 */
#include "code/graph_ops/graph_command.hpp"

#include <system_error>

#include <fmt/format.h>

#include "code/context_slice/context_slice.hpp"
#include "code/graph_ops/graph_ops.hpp"
#include "code/graph_ops/graph_store.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/text.hpp"

namespace zelk::graph_ops {

namespace stdfs = std::filesystem;

namespace {

Result<git::Repository> open_here(const stdfs::path& cwd) {
  auto repo = git::open(cwd);
  if (!repo) return std::unexpected(git::last_error("could not open the repository"));
  return repo;
}

// graph is built from view.nodes and short_version is cut from view.graph_version, so replace all
// three together or the answers will cite a version they did not come from.
struct View {
  context_slice::GraphView view;
  callgraph::ReverseGraph graph;
  std::string short_version;
};

Result<View> load_view(const stdfs::path& cwd) {
  std::vector<checkpoint::CheckpointData> all;
  {
    // This block closes the store and the repository before the graph is built; only the
    // checkpoint list outlives it.
    auto repo = open_here(cwd);
    if (!repo) return std::unexpected(repo.error());
    checkpoint::CheckpointStore store(repo->get());
    // A failed listing leaves the list empty and ends in the same kNoCheckpoints error as a
    // repository without checkpoints.
    if (auto listed = store.get_all_checkpoints()) all = std::move(*listed);
  }
  if (all.empty()) return fail(std::string(kNoCheckpoints));
  View v;
  v.view = context_slice::current_graph_view(all, 30);
  // The checkpoints are released before the reverse graph is built, so nothing in v.view may point
  // into them.
  all.clear();
  v.graph = callgraph::ReverseGraph::build(v.view.nodes);
  // A version shorter than 12 characters is kept whole. Text output shows this short form, JSON
  // the full version.
  v.short_version = v.view.graph_version.substr(0, 12);
  return v;
}

// A line without a file still gives "?", because a line number alone locates nothing.
std::string location(const std::optional<std::string>& file, const std::optional<std::uint32_t>& line) {
  if (!file) return "?";
  if (line) return fmt::format("{}:{}", *file, *line);
  return *file;
}

// The two leading spaces belong to the result, so a hop lacking a file or a line adds no trailing
// gap to its row.
std::string hop_location(const std::optional<std::string>& file, const std::optional<std::uint32_t>& line) {
  if (file && line) return fmt::format("  {}:{}", *file, *line);
  return {};
}

// Takes a fraction and leaves the percent sign to the caller: 0.76 gives "76".
std::string percent(double v) { return fmt::format("{:.0f}", v * 100.0); }

std::string run_query(const GraphCommand& c, const View& v) {
  const auto hits = query_symbols(v.view.nodes, v.graph, c.term, c.limit);
  if (c.json) {
    Json j = Json::object();
    j["graph_version"] = v.view.graph_version;
    Json list = Json::array();
    for (const auto& h : hits) list.push_back(to_json(h));
    j["hits"] = std::move(list);
    return json::dump_pretty(j) + "\n";
  }
  if (hits.empty()) return fmt::format("No definitions match '{}' (graph {}).\n", c.term, v.short_version);
  std::string out = fmt::format("Definitions matching '{}' — graph {}:\n", c.term, v.short_version);
  for (const auto& h : hits)
    out += fmt::format("  {:>4.0f}%  {} {}  {}  ({} caller{}{})\n", h.match_confidence * 100.0, h.kind, h.identifier,
                       location(h.file, h.line), h.callers, h.callers == 1 ? "" : "s", h.is_stub ? ", STUB" : "");
  return out;
}

// An unknown symbol name is an error, while a missing chain is a successful answer. JSON is
// returned before the found test, so its readers must check the found member themselves.
Result<std::string> run_path(const GraphCommand& c, const View& v) {
  auto r = dependency_path(v.view.nodes, v.graph, v.view.graph_version, c.from, c.to, c.max_hops);
  if (!r) return std::unexpected(r.error());
  if (c.json) return json::dump_pretty(to_json(*r)) + "\n";
  if (!r->found)
    return fmt::format("No call chain from '{}' to '{}' within {} hops (graph {}).\n", c.from, c.to, c.max_hops,
                       v.short_version);
  std::string out = fmt::format("Call chain {} → {} — confidence {}%, graph {}:\n", c.from, c.to,
                                percent(r->confidence), v.short_version);
  for (const auto& h : r->hops) {
    const std::string label = h.identifier.value_or(h.node_id);
    // Only the starting hop has no incoming edge, so it is printed bare and later hops show the
    // call that led to them.
    if (!h.via_confidence)
      out += fmt::format("  {}{}\n", label, hop_location(h.file, h.line));
    else
      out += fmt::format("    └─ calls ({}, {}%) → {}{}\n", h.via_label.value_or(""), percent(*h.via_confidence), label,
                         hop_location(h.file, h.line));
  }
  return out;
}

Result<std::string> run_explain(const GraphCommand& c, const View& v, const stdfs::path& root) {
  std::optional<std::string_view> file;
  // The view borrows from the command's string, which outlives the explain_symbol call.
  if (c.file) file = *c.file;
  auto r = explain_symbol(root, v.graph, c.symbol, file, v.view.graph_version);
  if (!r) return std::unexpected(r.error());
  if (c.json) return json::dump_pretty(to_json(*r)) + "\n";
  std::string out = fmt::format("{} {}  {}  [{}]\n", r->kind, c.symbol, location(r->file, r->line), r->node_id);
  if (r->signature) out += fmt::format("  signature: {}\n", *r->signature);
  if (!r->fresh) out += "  ⚠ stale: the worktree no longer contains this identifier — the graph predates an edit.\n";
  if (r->is_stub) out += "  ⚠ stub: flagged as unimplemented.\n";
  if (!r->callers.empty()) {
    out += fmt::format("  callers ({}):\n", r->callers.size());
    for (const auto& cl : r->callers)
      out += fmt::format("    ← {}{}  ({}, {}%)\n", cl.identifier.value_or(cl.node_id), hop_location(cl.file, cl.line),
                         cl.confidence_label, percent(cl.confidence));
  } else {
    out += "  callers: none recorded in the graph.\n";
  }
  if (!r->callees.empty()) out += fmt::format("  uses: {}\n", text::join(r->callees, ", "));
  out += fmt::format("  graph: {}\n", v.short_version);
  return out;
}

// Opens the repository again because load_view has closed its own handle. The document is JSON
// whether or not the json flag is set.
Result<std::string> run_export(const GraphCommand& c, const View& v, const GraphEnv& env) {
  auto repo = open_here(env.cwd);
  if (!repo) return std::unexpected(repo.error());
  graph_store::CanonicalGraph g = graph_store::build(v.view.nodes, v.graph);
  g.graph_version = v.view.graph_version;
  g.generated_at = env.now_secs;
  if (auto workdir = git::workdir(repo->get())) {
    std::error_code ec;
    // If the path cannot be canonicalised, the work directory is recorded as git reported it. The
    // lossy conversion keeps invalid UTF-8 out of the JSON text.
    const stdfs::path real = stdfs::canonical(*workdir, ec);
    g.repo_root = json::utf8_lossy(ec ? workdir->string() : real.string());
  }
  if (auto head = git::head_commit(repo->get())) g.head_sha = head->hex();
  const std::string doc = json::dump_pretty(graph_store::to_json(g));
  // Without an output path the document itself is the result, with a newline added for printing;
  // the file written below gets no such newline.
  if (!c.out) return doc + "\n";

  stdfs::path target(*c.out);
  // Relative targets follow env.cwd, not the process's working directory, which may differ.
  if (target.is_relative()) target = env.cwd / target;
  std::error_code ec;
  if (target.has_parent_path() && !target.parent_path().empty()) {
    stdfs::create_directories(target.parent_path(), ec);
    if (ec) return fail(fmt::format("{}: {}", target.parent_path().string(), ec.message()));
  }
  // The atomic writer's temporary file has a name of its own beside the
  // target, flushed before the rename: no file of the user's is taken for
  // the temporary one, and the target is never left half-written.
  fs::WriteOptions how;
  // The parent directories were made above, where a failure names the directory concerned.
  how.create_dirs = false;
  if (auto w = fs::write_bytes(target, doc, how); !w) return std::unexpected(w.error());
  return fmt::format("Canonical graph exported: {} symbols, {} edges → {} (graph {})\n", g.symbols.size(),
                     g.edges.size(), *c.out, v.short_version);
}

}  // namespace

Result<std::string> handle_graph_command(const GraphCommand& command, const GraphEnv& env) {
  auto view = load_view(env.cwd);
  if (!view) return std::unexpected(view.error());
  switch (command.kind) {
    case GraphCommand::Kind::query: return run_query(command, *view);
    case GraphCommand::Kind::path: return run_path(command, *view);
    case GraphCommand::Kind::explain: return run_explain(command, *view, env.cwd);
    case GraphCommand::Kind::export_graph: return run_export(command, *view, env);
  }
  // Reached only if kind holds a value outside the enumerators; a new subcommand needs its own
  // case above.
  return fail("unknown graph subcommand");
}

}  // namespace zelk::graph_ops
