#pragma once
// `.zelk/audit.jsonl` for the page: how many entries wait for an
// acknowledgement, and pages of entries from the newest back.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "zelk/json.hpp"

namespace zelk_shell::audit {

// Unacknowledged entries whose severity is not "info"; no file: 0.
std::expected<std::uint32_t, std::string> count_unacked(const std::filesystem::path& root);

// Up to `limit` entries (0 counts as 1), newest line first, older than
// `before_ts` when given: {"entries", "has_more", "oldest_ts"}. A line that is
// no entry is shown with its text as the summary.
std::expected<zelk::Json, std::string> read_page(const std::filesystem::path& root, std::uint64_t limit,
                                                 std::optional<std::int64_t> before_ts);

}  // namespace zelk_shell::audit
