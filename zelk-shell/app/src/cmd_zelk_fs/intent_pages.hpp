#pragma once
// `.zelk/intent_log.jsonl` as the overlays read it: every row newest first,
// pages from the newest line back, today's count, and the reason recorded
// for a file near a time. The log is read through the file layer: a regular
// file reached through no link under `.zelk`; anything else there is no log.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::intent_pages {

// Every row, newest first by timestamp, equal times in file order. A line
// that is no row shows as {"id": "i<index>", "intent": <its text>}.
std::expected<zelk::Json, std::string> read_all(const std::filesystem::path& root);

// Up to `limit` rows (0 counts as 1) from the last line back, older than
// `before_ts` and of `agent` when given: {"entries", "has_more", "oldest_ts"}.
std::expected<zelk::Json, std::string> read_page(const std::filesystem::path& root, std::uint64_t limit,
                                                 std::optional<std::int64_t> before_ts,
                                                 const std::optional<std::string>& agent);

// Rows at or after `since`, of `agent` when given.
std::expected<std::uint32_t, std::string> count_since(const std::filesystem::path& root, std::int64_t since,
                                                      const std::optional<std::string>& agent);

// The trimmed intent of the row about `file` closest to `at_ms` (within two
// minutes), from the log's text; none when there is no such row.
std::optional<std::string> reason_for(std::string_view log_text, std::string_view file, std::int64_t at_ms);

// The log's text, nullopt when there is none; the system's text when it cannot be read.
std::expected<std::optional<std::string>, std::string> log_text(const std::filesystem::path& root);

}  // namespace zelk_shell::intent_pages
