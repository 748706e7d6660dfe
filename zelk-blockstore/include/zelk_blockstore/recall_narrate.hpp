#pragma once

// A deterministic account of a repository's recent block files: counts by kind,
// state, actor, anchor and intent type, the failed blocks and the newest ones.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"

namespace zelk_blockstore::recall_narrate {

struct BlockSummary {
  std::string id;
  std::string kind = "?";
  std::string state = "?";
  std::string intent_summary;
  std::string actor = "?";
  std::string anchor = "none";
  std::string created_at;  // as written, or RFC 3339 UTC for the nine-integer form
  std::optional<std::int64_t> created_ms;
  bool has_signature = false;
  std::optional<std::string> intent_type;
};

struct CountPair {
  std::string name;
  std::uint64_t count = 0;
  friend bool operator==(const CountPair&, const CountPair&) = default;
};

struct BlockNarration {
  std::optional<std::int64_t> since_ms;
  std::int64_t since_hours = 0;
  std::uint64_t matched = 0;
  std::uint64_t signed_count = 0;
  std::uint64_t untyped = 0;
  std::uint64_t distinct_actors = 0;  // over every matched summary (by_actor keeps only five)
  std::vector<CountPair> by_kind;
  std::vector<CountPair> by_state;
  std::vector<CountPair> by_actor;
  std::vector<CountPair> by_anchor;
  std::vector<CountPair> by_intent_type;
  std::vector<BlockSummary> failed;
  std::vector<BlockSummary> listed;

  zelk::Json to_json() const;
  std::string to_prose() const;
};

// The JSON values of the directory's *.json files, in file-name order. A missing
// directory is empty; one that cannot be listed gives "read {}: {}".
zelk::Result<std::vector<zelk::Json>> read_blocks_dir(const std::filesystem::path& dir);
std::optional<BlockSummary> parse_block_summary(const zelk::Json& block);
// Milliseconds since the Unix epoch of an ISO 8601 date and time read as UTC (an offset is checked, not applied).
std::optional<std::int64_t> parse_iso8601_ms(std::string_view text);

BlockNarration build_block_narration_typed(const std::vector<BlockSummary>& summaries, std::int64_t now_ms,
                                           std::int64_t since_hours, const std::vector<std::string>& kinds,
                                           const std::optional<std::string>& actor,
                                           const std::optional<std::string>& intent_type, std::size_t list_limit);

zelk::Json block_summary_to_json(const BlockSummary& summary);
std::vector<CountPair> top_count_pairs(const std::vector<std::string>& texts, std::size_t n);
std::string fmt_count_pairs(const std::vector<CountPair>& pairs);
std::string truncate(std::string_view text, std::size_t n);

// The prose of the window ending at now_ms, or nothing when the directory does not read or nothing matched.
std::optional<std::string> narrate_recent_blocks_prose(const std::filesystem::path& dir, std::int64_t since_hours,
                                                       std::size_t list_limit, std::int64_t now_ms);

}  // namespace zelk_blockstore::recall_narrate
