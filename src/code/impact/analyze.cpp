// Where impact analysis takes its nodes from: the newest checkpoint of the
// repository at the root, refreshed for the files concerned, else a quick scan
// of the work tree.

#include "code/impact/impact.hpp"
#include "code/checkpoint/store.hpp"
#include "zelk/git.hpp"

namespace zelk::impact {

namespace {

// The source tells the callers which steps still apply: only checkpoint nodes need refreshing, and
// staleness, in seconds, is set for them alone.
struct Nodes {
  std::vector<models::AstNode> nodes;
  std::string source;  // "checkpoint", "worktree" or "none"
  std::optional<std::uint64_t> staleness;
};

// A repository that won't open, a failed read and an empty checkpoint list all fall through to the
// scan.
Nodes choose_nodes(const stdfs::path& root, const ImpactEnv& env) {
  Nodes out;
  if (auto repo = git::open(root)) {
    checkpoint::CheckpointStore store(repo->get());
    auto latest = store.latest_checkpoints(1);
    if (latest && !latest->empty()) {
      const auto& cp = latest->front();
      const std::uint64_t stamp = checkpoint::normalized_ms(cp);
      // A stamp later than now counts as age 0, since the unsigned difference would wrap. Division
      // drops the remainder: 1,999 ms become 1 s.
      out.staleness = (env.now_ms > stamp ? env.now_ms - stamp : 0) / 1000;
      out.nodes = cp.ast_nodes;
      out.source = "checkpoint";
      return out;
    }
  }
  out.nodes = worktree_scan::scan_worktree(root, env.scan);
  out.source = out.nodes.empty() ? "none" : "worktree";
  return out;
}

}  // namespace

DeleteImpact analyze_deletion(const stdfs::path& root, std::string_view file, const std::vector<std::string>& symbols,
                              const ImpactEnv& env) {
  // Scanned nodes are already current, so only checkpoint nodes get the merge.
  Nodes chosen = choose_nodes(root, env);
  if (chosen.source == "checkpoint") merge_current_file(chosen.nodes, root, file, env.scan);
  if (chosen.source == "none") return unknown_impact("none");
  DeleteImpact d = build_impact_from_nodes(chosen.nodes, file, symbols, root, env.budget);
  // build_impact_from_nodes sets its own source, so it is overwritten here. confidence_for reads
  // source and staleness and must come last.
  d.graphSource = chosen.source;
  d.graphStalenessSecs = chosen.source == "checkpoint" ? chosen.staleness : std::nullopt;
  d.confidence = confidence_for(d);
  return d;
}

std::pair<std::vector<FileImpact>, std::string> analyze_changes(
    const stdfs::path& root, const std::vector<std::pair<std::string, std::vector<std::string>>>& changes,
    const ImpactEnv& env) {
  Nodes chosen = choose_nodes(root, env);
  // All changed files are merged before the first impact is built, because one changed file may
  // hold callers of another.
  if (chosen.source == "checkpoint")
    for (const auto& [file, symbols] : changes) merge_current_file(chosen.nodes, root, file, env.scan);
  std::vector<FileImpact> out;
  for (const auto& [file, symbols] : changes) {
    const DeleteImpact d = build_impact_from_nodes(chosen.nodes, file, symbols, root, env.budget);
    out.push_back(FileImpact{file, d.directCallers, d.features, d.transitiveCallerCount, d.leaf, d.truncated});
  }
  return {std::move(out), chosen.source};
}

}  // namespace zelk::impact
