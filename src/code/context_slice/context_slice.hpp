#pragma once
// The current graph view, assembled file by file from the newest stored
// checkpoint that holds each file, and context slices over it: for each
// definition of a symbol a bounded window of its source lines, its callers
// and its callees, cached under .zelk/cache/context_slices/ and revalidated
// against fingerprints of every file read to compute them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code/checkpoint/checkpoint.hpp"
#include "code/parser/models.hpp"
#include "zelk/error.hpp"

namespace zelk::context_slice {

namespace stdfs = std::filesystem;

// SHA-256 of the text's bytes as 64 lower-case hex digits.
std::string hash_str(std::string_view text);

struct GraphView {
  std::vector<models::AstNode> nodes;
  std::string graph_version;  // 64 hex digits
};

// Uses the first `limit` checkpoints of the list (newest first, as the store
// lists them). Each file belongs to the first of them that has a node of it,
// and the view holds exactly that checkpoint's nodes of the file. Never fails.
GraphView current_graph_view(const std::vector<checkpoint::CheckpointData>& checkpoints, std::size_t limit);

struct SliceQuery {
  std::string symbol;                // exact, case-sensitive identifier
  std::optional<std::string> file;   // restricts the definitions to one file
  std::uint64_t context_lines = 0;   // lines before and after a definition
  std::uint64_t max_defs = 0;
  std::uint64_t max_lines = 0;       // body lines per definition
  std::uint64_t max_edges = 0;       // callers, and separately callees, per definition
};

struct DefSlice {
  std::string node_id;
  std::string identifier;
  std::string kind;
  std::string file_path;
  std::optional<std::uint32_t> start_line;
  std::optional<std::uint32_t> end_line;
  std::optional<std::string> signature;
  std::string body;
  std::uint64_t body_lines = 0;
  std::uint64_t elided_lines = 0;
  std::vector<std::string> callers;  // "identifier (file)"
  std::vector<std::string> callees;  // dependency names

  bool operator==(const DefSlice&) const = default;
};

struct SliceResult {
  std::string symbol;
  std::string graph_version;
  std::vector<DefSlice> defs;
  std::vector<std::string> files;          // files that gave a definition, first-seen order
  std::vector<std::string> touched_files;  // every file consulted, ascending
  std::uint64_t slice_chars = 0;
  std::uint64_t full_file_chars = 0;

  bool operator==(const SliceResult&) const = default;
};

struct SliceStats {
  std::uint64_t queries = 0;
  std::uint64_t hits = 0;
  std::uint64_t misses = 0;
  std::uint64_t stale_recomputed = 0;
  std::uint64_t chars_served = 0;
  std::uint64_t chars_avoided = 0;

  bool operator==(const SliceStats&) const = default;
};

enum class CacheOutcome { Miss, Hit, StaleRecomputed };

// The fingerprint of a file that cannot be read.
inline constexpr std::string_view kAbsent = "absent";

Json to_json(const DefSlice& def);
Json to_json(const SliceResult& result);
Json to_json(const SliceStats& stats);
Result<SliceResult> parse_slice_result(std::string_view text);
Result<SliceStats> parse_slice_stats(std::string_view text);

std::string cache_key(const SliceQuery& query, std::string_view graph_version);
stdfs::path cache_dir(const stdfs::path& root);
stdfs::path stats_path(const stdfs::path& root);

// The file's path under the root when it may be read for a slice: relative,
// without ".." and, after symbolic links, still inside the root. Paths in
// checkpoints come with the repository, so they are checked before use.
std::optional<stdfs::path> resolve_in_root(const stdfs::path& root, std::string_view rel_path);

// SHA-256 of the file's bytes, or "absent" when it cannot (or may not) be read.
std::string fingerprint_file(const stdfs::path& root, std::string_view rel_path);

// The slice of a graph view, from the cache when every fingerprint still
// matches. Never fails: unreadable files and cache failures give defined results.
std::pair<SliceResult, CacheOutcome> cached_slice(const stdfs::path& root, const std::vector<models::AstNode>& nodes,
                                                  std::string_view graph_version, const SliceQuery& query);

SliceStats read_stats(const stdfs::path& root);
void bump_stats(const stdfs::path& root, CacheOutcome outcome, const SliceResult& result);

}  // namespace zelk::context_slice
