/*
 * Works out what would break if given symbols were deleted, by walking the call graph backwards
 * from them. The walk yields the direct callers, a count of everything reached and the user-facing
 * entry points among it, from which the severity and the summary sentence follow. Nodes from a
 * checkpoint should first pass through merge_current_file, and confidence_for belongs after the
 * source and staleness have been set, since it reads both. Results are sorted before use because
 * the walk gathers them in hash maps, and they leave as JSON or as terminal text.
 */
#include "code/impact/impact.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "code/callgraph/callgraph.hpp"
#include "code/entrypoints/entrypoints.hpp"
#include "code/parser/semantic_parser.hpp"
#include "zelk/paint.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/json_record.hpp"
#include "zelk/text.hpp"

namespace zelk::impact {

using callgraph::EdgeConfidence;
using models::AstNode;

const std::string_view kHedge =
    "Static analysis only — dynamic dispatch, string-keyed lookups, reflection, and network/FFI calls are invisible, "
    "so real impact may be wider. Counts are a floor (\"at least\").";
const std::string_view kUnknownSummary =
    "Couldn't analyze impact (no semantic graph captured yet). Treat as potentially breaking.";

namespace {

// The walk stops expanding at this depth, and callers_only_summary quotes the same number.
constexpr std::uint64_t kMaxHops = 8;
// Bounds the number of ids, targets included, that one analysis may record.
constexpr std::size_t kMaxTable = 4'000;

// The text is stored in CallerInfo, and confidence_for later compares it with "name_only", so the
// spelling there must change together with this one. A value outside the enum gets the weakest
// text.
std::string_view edge_text(EdgeConfidence c) {
  switch (c) {
    case EdgeConfidence::exact: return "exact";
    case EdgeConfidence::import_resolved: return "import_resolved";
    case EdgeConfidence::name_only: return "name_only";
  }
  return "name_only";
}

std::string backticked(std::string_view s) { return fmt::format("`{}`", s); }

}  // namespace

// This text is written to JSON and also searched when reading it back, so each value needs a text
// of its own.
std::string_view confidence_text(Confidence c) {
  switch (c) {
    case Confidence::high: return "high";
    case Confidence::medium: return "medium";
    case Confidence::low: return "low";
  }
  return "low";
}

std::string_view severity_text(ImpactSeverity s) {
  switch (s) {
    case ImpactSeverity::leaf_safe: return "leaf_safe";
    case ImpactSeverity::callers_only: return "callers_only";
    case ImpactSeverity::feature_loss: return "feature_loss";
    case ImpactSeverity::unknown: return "unknown";
  }
  return "unknown";
}

namespace {

// Reads one of an enum's text forms back into the enum.
template <class E, std::size_t N>
auto by_text(std::string_view (*text)(E), const std::array<E, N>& all) {
  // The lambda holds the function pointer and the array by value, so it can live on in a static
  // record. It builds the list of permitted texts from the enum values, lets as_variant check the
  // node against it, and then finds the value whose text matches.
  return [text, all](const json::Node& node) -> Result<E> {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = text(all[i]);
    auto got = json::as_variant(node, names);
    if (!got) return std::unexpected(std::move(got.error()));
    for (E e : all)
      if (text(e) == *got) return e;
    // Reached only if as_variant returned a text that is not in the list it was given.
    return fail("unreachable");
  };
}

// The writing counterpart of by_text. Both get the same text function in a record, which keeps the
// written and the accepted forms equal.
template <class E>
struct AsText {
  std::string_view (*text)(E);
  Json operator()(E e) const { return Json(text(e)); }
};

const json::Record<CallerInfo>& caller_record() {
  static const json::Record<CallerInfo> record{
      {.type_name = "struct CallerInfo"},
      {
          json::field("symbol", &CallerInfo::symbol, json::as_text),
          json::nullable("file", &CallerInfo::file, json::as_text),
          json::field("kind", &CallerInfo::kind, json::as_text),
          json::field("confidence", &CallerInfo::confidence, json::as_text),
      }};
  return record;
}

const json::Record<FeatureImpact>& feature_record() {
  static const json::Record<FeatureImpact> record{
      {.type_name = "struct FeatureImpact"},
      {
          json::field("name", &FeatureImpact::name, json::as_text),
          json::field("kind", &FeatureImpact::kind, json::as_text),
          json::field("entrySymbol", &FeatureImpact::entrySymbol, json::as_text),
          json::field("file", &FeatureImpact::file, json::as_text),
          json::field("hops", &FeatureImpact::hops, json::as_u64),
          json::field("path", &FeatureImpact::path, json::text_list),
      }};
  return record;
}

// by_text accepts just the values listed here. A new severity missing from the list could still be
// written but not read back; the same goes for the confidences below.
constexpr std::array kSeverities{ImpactSeverity::leaf_safe, ImpactSeverity::callers_only,
                                 ImpactSeverity::feature_loss, ImpactSeverity::unknown};
constexpr std::array kConfidences{Confidence::high, Confidence::medium, Confidence::low};

// Member order is output order. The two lists use the records above, which are therefore built
// during the first call at the latest. Staleness is left out of the output when it is empty, as it
// has no meaning without a checkpoint.
const json::Record<DeleteImpact>& delete_record() {
  static const json::Record<DeleteImpact> record{
      {.type_name = "struct DeleteImpact"},
      {
          json::field("summary", &DeleteImpact::summary, json::as_text),
          json::field("severity", &DeleteImpact::severity, by_text(&severity_text, kSeverities),
                      json::Need::optional, AsText<ImpactSeverity>{&severity_text}),
          json::field("leaf", &DeleteImpact::leaf, json::as_bool),
          json::field("directCallers", &DeleteImpact::directCallers, json::list_reader(caller_record()),
                      json::Need::optional, json::list_writer(caller_record())),
          json::field("transitiveCallerCount", &DeleteImpact::transitiveCallerCount, json::as_u64),
          json::field("features", &DeleteImpact::features, json::list_reader(feature_record()), json::Need::optional,
                      json::list_writer(feature_record())),
          json::field("confidence", &DeleteImpact::confidence, by_text(&confidence_text, kConfidences),
                      json::Need::optional, AsText<Confidence>{&confidence_text}),
          json::field("hedge", &DeleteImpact::hedge, json::as_text),
          json::field("graphSource", &DeleteImpact::graphSource, json::as_text),
          json::nullable("graphStalenessSecs", &DeleteImpact::graphStalenessSecs, json::as_u64, json::AsJson{},
                         json::Absent::omitted),
          json::field("truncated", &DeleteImpact::truncated, json::as_bool),
      }};
  return record;
}

}  // namespace

Json to_json(const CallerInfo& c) { return caller_record().write(c); }

Json to_json(const FeatureImpact& f) { return feature_record().write(f); }

Json to_json(const DeleteImpact& d) { return delete_record().write(d); }

// Compares the names by bytes. Callers with the same name keep the order they came in, which for
// build_impact_from_nodes is ascending node id.
void sort_callers(std::vector<CallerInfo>& callers) {
  std::stable_sort(callers.begin(), callers.end(),
                   [](const CallerInfo& a, const CallerInfo& b) { return a.symbol < b.symbol; });
}

// The nearest feature comes first and names break ties. feature_summary names the first three at
// most when there are many, so this order decides which ones a reader sees.
void sort_features(std::vector<FeatureImpact>& features) {
  std::stable_sort(features.begin(), features.end(), [](const FeatureImpact& a, const FeatureImpact& b) {
    if (a.hops != b.hops) return a.hops < b.hops;
    return a.name < b.name;
  });
}

// Ids are unique in the list, so distance and id together give one fixed order whatever order the
// hash map was read in.
void sort_reached(std::vector<std::pair<std::string, std::uint64_t>>& reached) {
  std::stable_sort(reached.begin(), reached.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second < b.second;
    return a.first < b.first;
  });
}

// Used when there is nothing to analyse. The lists and counts keep their defaults, so the severity
// must be checked before an empty caller list is read as a result.
DeleteImpact unknown_impact(std::string_view graph_source) {
  DeleteImpact d;
  d.summary = std::string(kUnknownSummary);
  d.severity = ImpactSeverity::unknown;
  d.confidence = Confidence::low;
  d.hedge = std::string(kHedge);
  d.graphSource = std::string(graph_source);
  return d;
}

// A single symbol stands for itself. None or several are described by the file, so "src/app/x.ts"
// gives "symbols in x.ts". Separators are normalised first because the search is for '/' alone.
std::string primary_symbol(const std::vector<std::string>& symbols, std::string_view file) {
  if (symbols.size() == 1) return symbols.front();
  const std::string norm = worktree_scan::normalize_sep(file);
  const std::size_t slash = norm.rfind('/');
  return fmt::format("symbols in {}", slash == std::string::npos ? norm : norm.substr(slash + 1));
}

namespace {

std::string_view reach_label(std::string_view kind) {
  if (kind == "cli_command" || kind == "tauri_command") return "command";
  if (kind == "ui_component") return "component";
  if (kind == "http_route") return "route";
  if (kind == "public_api") return "API";
  return "entry point";
}

// The path starts at the entry symbol and ends at the deleted one. The entry is already named in
// the sentence, so the listing starts at index 1: main, load, parse with 2 hops becomes "the
// `main` command reaches it through `load` → `parse`" for a CLI command.
std::string explain_reach(const FeatureImpact& f) {
  const std::string_view label = reach_label(f.kind);
  if (f.hops < 2 || f.path.size() < 3) return fmt::format("the `{}` {} calls it directly", f.entrySymbol, label);
  std::vector<std::string> rest;
  for (std::size_t i = 1; i < f.path.size(); ++i) rest.push_back(backticked(f.path[i]));
  return fmt::format("the `{}` {} reaches it through {}", f.entrySymbol, label, text::join(rest, " → "));
}

// The count covers everything reached, while the names come from the first three direct callers.
// With two direct callers A and B and a count of 5 the text reads "`A`, `B` (+3 more)". The list
// can be empty with a positive count, because callers without a node are counted but not listed.
std::string callers_only_summary(const std::vector<CallerInfo>& direct, std::uint64_t count) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < direct.size() && i < 3; ++i) names.push_back(backticked(direct[i].symbol));
  std::string who;
  if (names.empty())
    who = fmt::format("{} downstream caller(s)", count);
  else if (count <= names.size())
    who = text::join(names, ", ");
  else
    who = fmt::format("{} (+{} more)", text::join(names, ", "), count - names.size());
  return fmt::format("Used by {} — no user-facing feature reached within {} hops.", who, kMaxHops);
}

// Expects at least one feature. One is explained with its path, two or three are listed with their
// entry symbols, and from four on only the first three names appear beside the total.
std::string feature_summary(const std::string& primary, const std::vector<FeatureImpact>& features) {
  const std::size_t n = features.size();
  if (n == 1)
    return fmt::format("Deleting `{}` breaks **{}** — {}.", primary, features[0].name, explain_reach(features[0]));
  std::vector<std::string> parts;
  if (n <= 3) {
    for (const auto& f : features) parts.push_back(fmt::format("**{}** (via `{}`)", f.name, f.entrySymbol));
    return fmt::format("At least {} features depend on this: {}.", n, text::join(parts, ", "));
  }
  for (std::size_t i = 0; i < 3; ++i) parts.push_back(fmt::format("**{}**", features[i].name));
  return fmt::format("At least {} features depend on this, including {}.", n, text::join(parts, ", "));
}

}  // namespace

// Resolves the symbols to targets, walks to their callers within limits of depth, size and time,
// and then derives callers, features and verdict from the distances found. When a limit cuts the
// work short, what was found so far is still returned and truncated is set.
DeleteImpact build_impact_from_nodes(const std::vector<AstNode>& nodes, std::string_view file,
                                     const std::vector<std::string>& symbols, const stdfs::path& root,
                                     const Budget& budget) {
  if (nodes.empty() || symbols.empty()) return unknown_impact("worktree");
  const auto graph = callgraph::ReverseGraph::build(nodes);
  if (graph.nodes_by_id.empty()) return unknown_impact("worktree");
  // The caller may supply a clock, which makes the time limits testable; otherwise the steady
  // clock in milliseconds is used.
  const auto clock = budget.clock ? budget.clock : worktree_scan::Clock(worktree_scan::steady_ms);
  const std::uint64_t walk_start = clock();

  std::vector<std::string> targets;
  // Shortest distance found so far from any target, with 0 marking the targets themselves. The two
  // maps below describe the edge that gave this distance and must be updated with it.
  std::unordered_map<std::string, std::uint64_t> depth;
  std::unordered_map<std::string, EdgeConfidence> conf;
  std::unordered_map<std::string, std::string> parent;
  bool resolved = false;
  bool truncated = false;
  for (const auto& s : symbols) {
    // A name that can't be resolved is skipped, and the analysis goes on if at least one other
    // can. Two names that lead to the same node make one target.
    auto id = graph.resolve_def(s, file);
    if (!id) continue;
    resolved = true;
    if (depth.emplace(*id, 0).second) targets.push_back(*id);
    else depth[*id] = 0;
  }

  // The targets share the distance table, so a later walk goes on only where it finds a caller
  // that is new or nearer than before.
  for (const auto& target : targets) {
    std::vector<std::pair<std::string, std::uint64_t>> stack{{target, 0}};
    while (!stack.empty()) {
      auto [id, d] = stack.back();
      stack.pop_back();
      // A node at 8 hops is counted but not expanded. The result is marked as cut only if that
      // node really has callers, so a chain that ends exactly there still counts as complete.
      if (d >= kMaxHops) {
        if (!graph.callers_of_node(id).empty()) truncated = true;
        continue;
      }
      // Stops this target once the table holds 4,000 ids or the time is used up. The table doesn't
      // shrink, so when it is full any later target stops at its first step as well.
      if (depth.size() > kMaxTable - 1 || clock() - walk_start > budget.walk_ms) {
        truncated = true;
        stack.clear();
        break;
      }
      const std::uint64_t nd = d + 1;
      for (const auto& edge : graph.callers_of_node(id)) {
        // A caller known at the same or a shorter distance is left alone, which also ends cycles.
        // The stack goes deep first, so a node may be met at distance 3 and later at 2; it is then
        // overwritten and pushed again to pass the shorter distance on to its own callers.
        if (auto it = depth.find(edge.caller_id); it != depth.end() && it->second <= nd) continue;
        depth[edge.caller_id] = nd;
        conf[edge.caller_id] = edge.confidence;
        parent[edge.caller_id] = id;
        // The caller just recorded stays in the table and is counted, but its own callers are not
        // explored.
        if (depth.size() > kMaxTable - 1) {
          truncated = true;
          break;
        }
        stack.emplace_back(edge.caller_id, nd);
      }
    }
  }

  // Several nodes can share an id, and the first one speaks for them. The pointer leads into the
  // graph, so it is valid only as long as the graph is.
  auto first_node = [&](const std::string& id) -> const AstNode* {
    auto it = graph.nodes_by_id.find(id);
    return it == graph.nodes_by_id.end() || it->second.empty() ? nullptr : &it->second.front();
  };

  std::vector<std::pair<std::string, std::uint64_t>> reached;
  // Distance 0 marks the symbols being deleted, which are not part of their own impact.
  for (const auto& [id, d] : depth)
    if (d >= 1) reached.emplace_back(id, d);
  sort_reached(reached);

  DeleteImpact out;
  for (const auto& [id, d] : reached) {
    if (d != 1) continue;
    // A caller without a node is left out of the list but remains in the total below, so the total
    // can exceed what is shown.
    const AstNode* n = first_node(id);
    if (!n) continue;
    auto c = conf.find(id);
    out.directCallers.push_back(CallerInfo{n->identifier.value_or("<anonymous>"), n->file_path, n->kind,
                                           std::string(c == conf.end() ? "name_only" : edge_text(c->second))});
  }
  sort_callers(out.directCallers);
  // Includes the direct callers, so anything that reports the remainder has to subtract them.
  out.transitiveCallerCount = reached.size();

  // Follows the parents from a caller down to a target and returns the names in that order. A
  // parent is nearer to a target than its child, so eight hops give at most nine ids; the cap of
  // 11 lies beyond that and merely bounds the loop.
  auto reconstruct_path = [&](const std::string& start) {
    std::vector<std::string> ids;
    std::string cur = start;
    while (true) {
      ids.push_back(cur);
      if (ids.size() >= 11) break;
      auto d = depth.find(cur);
      if (d != depth.end() && d->second == 0) break;
      auto p = parent.find(cur);
      if (p == parent.end()) break;
      cur = p->second;
    }
    std::vector<std::string> names;
    for (const auto& id : ids) {
      const AstNode* n = first_node(id);
      names.push_back(n && n->identifier ? *n->identifier : "<anonymous>");
    }
    return names;
  };

  // Features have a time budget of their own, which starts here so that a slow walk does not use
  // it up.
  const std::uint64_t feature_start = clock();
  // Keeps whatever read_source returned for a path, so callers in the same file share one read.
  std::map<std::string, std::optional<std::string>> sources;
  std::set<std::pair<std::string, std::string>> taken;
  for (const auto& [id, d] : reached) {
    // Candidates are taken nearest first, so running out of time loses the more distant features.
    if (clock() - feature_start > budget.feature_ms) {
      truncated = true;
      break;
    }
    const AstNode* n = first_node(id);
    if (!n) continue;
    std::optional<std::string> content;
    if (n->file_path) {
      auto it = sources.find(*n->file_path);
      if (it == sources.end()) it = sources.emplace(*n->file_path, entrypoints::read_source(*n->file_path, root)).first;
      content = it->second;
    }
    auto ep = entrypoints::classify_with_content(*n, root, content, true);
    if (!ep) continue;
    // Several callers may belong to the same feature of the same file. The nearest of them comes
    // first and supplies the hops and the path.
    if (!taken.emplace(ep->feature, ep->file).second) continue;
    out.features.push_back(FeatureImpact{ep->feature, std::string(entrypoints::kind_text(ep->kind)), ep->symbol,
                                         ep->file, d, reconstruct_path(id)});
  }
  sort_features(out.features);

  const std::string primary = primary_symbol(symbols, file);
  // Without a resolved symbol there was no walk, and a count of 0 would say nothing about callers.
  out.leaf = resolved && out.transitiveCallerCount == 0;
  // The order matters: an unresolved symbol outweighs everything, then a reached feature, then the
  // absence of callers. What remains has callers but no feature. The confidence set in these
  // branches is a first value, which analyze_deletion replaces through confidence_for.
  if (!resolved) {
    out.summary = std::string(kUnknownSummary);
    out.severity = ImpactSeverity::unknown;
    out.confidence = Confidence::low;
  } else if (!out.features.empty()) {
    out.severity = ImpactSeverity::feature_loss;
    out.summary = feature_summary(primary, out.features);
    out.confidence = Confidence::medium;
  } else if (out.leaf) {
    out.severity = ImpactSeverity::leaf_safe;
    out.summary = fmt::format(
        "No callers found in the graph for `{}` — likely safe to delete. Verify there are no "
        "dynamic/string/reflection references.",
        primary);
    out.confidence = Confidence::medium;
  } else {
    out.severity = ImpactSeverity::callers_only;
    out.summary = callers_only_summary(out.directCallers, out.transitiveCallerCount);
    out.confidence = Confidence::medium;
  }
  out.hedge = std::string(kHedge);
  out.graphSource = "worktree";
  out.truncated = truncated;
  return out;
}

// Replaces the nodes of one file with those parsed from its present text. Every failure returns
// before anything is erased, so a file that is missing, not UTF-8 or not parseable keeps its old
// nodes.
void merge_current_file(std::vector<AstNode>& nodes, const stdfs::path& root, std::string_view file,
                        const worktree_scan::ScanOptions& parser_options) {
  const stdfs::path given(file);
  const stdfs::path disk = given.is_absolute() ? given : root / given;
  const std::string ext_text = disk.extension().string();
  // An empty extension or a lone dot is too short to name a language. The parser takes it without
  // the dot, so ".py" is passed as "py".
  if (ext_text.size() < 2 || !json::is_valid_utf8(ext_text)) return;
  const std::string ext = ext_text.substr(1);
  fs::ReadOptions how;
  how.follow_links = true;
  auto text = fs::read_file(disk, how);
  if (!text || !json::is_valid_utf8(*text)) return;
  auto parser = parser::SemanticParser::create(parser_options.ecosystem, parser_options.working_directory,
                                               parser_options.secret_allowlist);
  if (!parser) return;
  // The path is passed on as given and not as the joined disk path, so the new nodes carry the
  // form the caller uses.
  auto fresh = parser->parse_file_with_path(*text, ext, file);
  if (!fresh) return;
  // Old nodes go first, since otherwise the file's definitions would stand in the list twice. A
  // file that parses to no nodes simply loses its old ones.
  std::erase_if(nodes, [&](const AstNode& n) { return worktree_scan::same_file(n.file_path, file); });
  for (auto& n : *fresh) nodes.push_back(std::move(n));
}

Confidence confidence_for(const DeleteImpact& d) {
  if (d.severity == ImpactSeverity::unknown) return Confidence::low;
  std::size_t name_only = 0;
  for (const auto& c : d.directCallers)
    if (c.confidence == "name_only") ++name_only;
  // More than half is needed: one name-only caller of two is not enough, two of three are. With no
  // callers the share is not computed, which avoids a division by zero.
  const bool mostly_name_only =
      !d.directCallers.empty() && static_cast<double>(name_only) / static_cast<double>(d.directCallers.size()) > 0.5;
  const bool checkpoint = d.graphSource == "checkpoint";
  const std::uint64_t stale = d.graphStalenessSecs.value_or(0);
  // High needs a checkpoint of known age below 86,400 seconds, one day. A cut walk or mostly
  // name-only callers each lower that to medium, and both together to low.
  if (checkpoint && d.graphStalenessSecs && stale < 86'400) {
    if (mostly_name_only) return d.truncated ? Confidence::low : Confidence::medium;
    return d.truncated ? Confidence::medium : Confidence::high;
  }
  // Covers scans and older checkpoints. With mostly name-only callers, a checkpoint aged 90,000
  // seconds gives medium if the walk was complete and low if it was cut; beyond 604,800 seconds,
  // seven days, it is low either way.
  if (mostly_name_only) return d.truncated || (checkpoint && stale > 604'800) ? Confidence::low : Confidence::medium;
  return Confidence::medium;
}

namespace {

using Style = term::Paint;

}  // namespace

// Prints a fixed sequence of blocks: heading and summary, direct callers, features if there are
// some, and the hedge at the end. The colour flag goes to the painter, so the layout code is the
// same for both modes.
std::string render_text(const DeleteImpact& d, std::string_view symbol, std::string_view file, bool colour) {
  const Style s{colour};
  std::string out = "\n";
  out += fmt::format("{}  {} {}\n", s.bold_cyan("Blast radius"), s.cyan(symbol), s.dim(fmt::format("in {}", file)));
  out += fmt::format("  {}\n", s.bold_white(d.summary));
  if (d.directCallers.empty()) {
    out += fmt::format("  {}\n", s.dim("Nothing calls it directly."));
  } else {
    out += "\n";
    out += fmt::format("  {} ({})\n", s.dim("Depends on this — re-check before you touch it:"), d.directCallers.size());
    for (const auto& c : d.directCallers)
      out += fmt::format("    {} {}\n", s.cyan(c.symbol), s.dim(fmt::format("{} · {}", c.file.value_or("?"), c.kind)));
    // The comparison guards an unsigned subtraction. With 7 reached and 2 direct callers the line
    // reads "… and 5 more further out".
    if (d.transitiveCallerCount > d.directCallers.size())
      out += fmt::format("    {}\n", s.dim(fmt::format("… and {} more further out",
                                                       d.transitiveCallerCount - d.directCallers.size())));
  }
  if (!d.features.empty()) {
    out += "\n";
    out += fmt::format("  {}\n", s.dim("User-facing features that ride on it:"));
    for (const auto& f : d.features)
      out += fmt::format("    {} {}\n", s.white(f.name),
                         s.dim(fmt::format("({} {})", f.hops, f.hops == 1 ? "hop" : "hops")));
  }
  out += "\n";
  out += fmt::format("  {}\n", s.dim(d.hedge));
  return out;
}

}  // namespace zelk::impact
