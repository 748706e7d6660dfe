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

// The same over the log file, read a piece at a time: only the newest `limit`
// matching rows are held, and a line whose bytes show that it cannot match is
// not parsed. A missing or unreadable log is an empty one.
IntentQueryResult query_log(const std::filesystem::path& log_file, IntentFilter filter, std::uint64_t limit,
                            std::uint64_t now);

}  // namespace zelk::intent_query
