#pragma once
// Intent types and windowed, typed queries over the rows of the intent log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_log/intent_log.hpp"
#include "zelk/error.hpp"

namespace zelk::intent_query {

using intent_log::IntentRow;
using intent_log::parse_intent_line;
using intent_log::read_all_rows;

// The seven canonical intent types, in the order every message lists them.
inline constexpr std::string_view kIntentTypes[] = {"FeatureAdd", "BugFix", "Refactor", "Revert",
                                                    "Performance", "Docs", "Deps"};

// The canonical spelling of a type given with any ASCII case and surrounding
// white space; nothing for any other word (no aliases).
std::optional<std::string> canonicalize_intent_type(std::string_view text);
// True only for a canonical name byte for byte.
bool is_canonical_intent_type(std::string_view text);
// "unknown intent type '{}' — dropped. Use one of: FeatureAdd, BugFix, ..."
std::string invalid_intent_type_message(std::string_view text);

struct IntentQueryResult {
  std::vector<IntentRow> entries;  // newest first, at most the limit
  std::optional<std::string> intent_type;
  std::int64_t since_hours = 0;
  std::uint64_t total_matches = 0;  // before the limit

  // since_hours, total_matches, returned, entries, and intent_type last when filtered.
  Json to_json() const;
};

// The oldest timestamp a window of `since_hours` takes at `now`; 0 (every
// row) for a window of 0 hours or less, or one reaching back past 0.
std::uint64_t window_start(std::int64_t since_hours, std::uint64_t now);

// Which rows a query takes; every field given must hold, each byte-exact.
struct IntentFilter {
  std::optional<std::string> intent_type;
  std::int64_t since_hours = 0;  // 0 or less: the whole log
  std::optional<std::string> file;
  std::optional<std::string> session_id;
};

// Rows within the window (hours; 0 or less means the whole log) and of the
// type (byte-exact), newest first; equal timestamps put the later line first.
IntentQueryResult query_rows(std::vector<IntentRow> rows, std::optional<std::string> intent_type,
                             std::int64_t since_hours, std::uint64_t limit, std::uint64_t now);
// The same with every filter.
IntentQueryResult query_rows(std::vector<IntentRow> rows, IntentFilter filter, std::uint64_t limit,
                             std::uint64_t now);

// The same over the log file, read from its end a block at a time: only the
// newest `limit` matching rows are held, a line whose bytes show that it
// cannot match is not parsed, and one that cannot be kept is parsed only as
// far as counting it needs. A missing or unreadable log is an empty one.
IntentQueryResult query_log(const std::filesystem::path& log_file, IntentFilter filter, std::uint64_t limit,
                            std::uint64_t now);

// Which of two rows with equal timestamps counts as the newer.
enum class Ties { later_line_first, earlier_line_first };

// The newest `limit` rows of the log stamped at or after `since`, newest
// first, equal timestamps ordered by `ties`: what sorting every row of the
// log newest first (stably, for earlier_line_first) and taking the first
// `limit` of those in the window gives, read from the end.
std::vector<IntentRow> latest_rows(const std::filesystem::path& log_file, std::uint64_t since, std::uint64_t limit,
                                   Ties ties);

}  // namespace zelk::intent_query
