#pragma once
// What deleting or reworking symbols would break: the callers of the symbols
// walked outward over the reverse call graph (at most 8 hops, 4,000 nodes,
// 1,200 ms), the user-facing entry points among them, and a one-line verdict.
// The nodes come from the newest checkpoint, refreshed from disk for the files
// concerned, or else from a quick scan of the work tree.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/parser/models.hpp"
#include "code/worktree_scan/worktree_scan.hpp"
#include "zelk/error.hpp"

namespace zelk::impact {

namespace stdfs = std::filesystem;

enum class Confidence { high, medium, low };
enum class ImpactSeverity { leaf_safe, callers_only, feature_loss, unknown };

std::string_view confidence_text(Confidence c);
std::string_view severity_text(ImpactSeverity s);

struct CallerInfo {
  std::string symbol;               // "<anonymous>" for a node without identifier
  std::optional<std::string> file;
  std::string kind;
  std::string confidence;           // "exact", "import_resolved" or "name_only"
};

struct FeatureImpact {
  std::string name;
  std::string kind;  // the entry kind's text form
  std::string entrySymbol;
  std::string file;
  std::uint64_t hops = 0;
  std::vector<std::string> path;  // entry point first, target last; at most 11
};

struct DeleteImpact {
  std::string summary;
  ImpactSeverity severity = ImpactSeverity::unknown;
  bool leaf = false;
  std::vector<CallerInfo> directCallers;
  std::uint64_t transitiveCallerCount = 0;
  std::vector<FeatureImpact> features;
  Confidence confidence = Confidence::low;
  std::string hedge;
  std::string graphSource;
  std::optional<std::uint64_t> graphStalenessSecs;
  bool truncated = false;
};

struct FileImpact {
  std::string file;
  std::vector<CallerInfo> direct_callers;
  std::vector<FeatureImpact> features;
  std::uint64_t transitive_caller_count = 0;
  bool leaf = false;
  bool truncated = false;
};

extern const std::string_view kHedge;
extern const std::string_view kUnknownSummary;

// camelCase keys in record order; graphStalenessSecs left out when absent.
Json to_json(const CallerInfo& c);
Json to_json(const FeatureImpact& f);
Json to_json(const DeleteImpact& d);

// Stable sorts: callers by symbol; features by hops, then name.
void sort_callers(std::vector<CallerInfo>& callers);
void sort_features(std::vector<FeatureImpact>& features);
// Reached nodes by hop count, then node id.
void sort_reached(std::vector<std::pair<std::string, std::uint64_t>>& reached);

DeleteImpact unknown_impact(std::string_view graph_source);
std::string primary_symbol(const std::vector<std::string>& symbols, std::string_view file);

struct Budget {
  worktree_scan::Clock clock = worktree_scan::steady_ms;
  std::uint64_t walk_ms = 1'200;
  std::uint64_t feature_ms = 1'200;
};

// The engine over given nodes; graphSource "worktree", no staleness and a
// provisional confidence, which the analyses replace.
DeleteImpact build_impact_from_nodes(const std::vector<models::AstNode>& nodes, std::string_view file,
                                     const std::vector<std::string>& symbols, const stdfs::path& root,
                                     const Budget& budget = {});

// Replaces the nodes of `file` by a fresh parse of it on disk (recorded under
// `file` as passed); leaves the list alone when it cannot be read or parsed.
void merge_current_file(std::vector<models::AstNode>& nodes, const stdfs::path& root, std::string_view file,
                        const worktree_scan::ScanOptions& parser_options = {});

struct ImpactEnv {
  std::uint64_t now_ms = 0;  // wall clock, milliseconds since the epoch
  worktree_scan::ScanOptions scan = [] {
    worktree_scan::ScanOptions o;
    o.limits = worktree_scan::kImpactScan;
    return o;
  }();
  Budget budget;
};

// Never fail.
DeleteImpact analyze_deletion(const stdfs::path& root, std::string_view file, const std::vector<std::string>& symbols,
                              const ImpactEnv& env);
std::pair<std::vector<FileImpact>, std::string> analyze_changes(
    const stdfs::path& root, const std::vector<std::pair<std::string, std::vector<std::string>>>& changes,
    const ImpactEnv& env);

// The confidence rule on a finished record.
Confidence confidence_for(const DeleteImpact& impact);

// The text `zelk impact` prints for people.
std::string render_text(const DeleteImpact& impact, std::string_view symbol, std::string_view file, bool colour);

}  // namespace zelk::impact
