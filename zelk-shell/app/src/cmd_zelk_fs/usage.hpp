#pragma once
// Today's model usage of a repository from `.zelk/usage.jsonl`, and how many
// save points were taken since a time.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "zelk/json.hpp"

namespace zelk_shell::usage {

// {"tokens_in", "tokens_out", "cost_usd", "calls", "model"} over the rows
// logged since the start of the UTC day of `now`.
zelk::Json summary(const std::filesystem::path& root, std::int64_t now);

// Files under `.zelk/snapshots` modified at or after `since`; directory links
// are not followed, so a loop cannot hold the walk.
std::uint32_t count_snapshots(const std::filesystem::path& root, std::int64_t since);

// The start of the UTC day holding `now`.
inline std::int64_t day_start(std::int64_t now) { return now - ((now % 86400) + 86400) % 86400; }

}  // namespace zelk_shell::usage
