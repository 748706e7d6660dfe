#pragma once
// The local skill ledger (`~/.zelk/agent_skills.json`) summarised for the
// health reports: routing cells with too few outcomes, rows recorded and rows
// not yet flushed to the cloud.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::skill_rank {

// A routing cell routes on its own only with this many outcomes.
inline constexpr std::uint32_t kMinSamples = 10;

struct LedgerHealth {
  std::vector<std::pair<std::string, std::uint64_t>> thin_cells;  // count descending, then key
  std::uint64_t total_outcomes = 0;
  std::uint64_t pending = 0;
  std::uint64_t cells = 0;
};

// nullopt when the text is not JSON or its top level has neither "outcomes"
// nor "dirty". Cells are "category/language/layer", "?" and "-" standing in
// for what an outcome's taxonomy lacks.
std::optional<LedgerHealth> ledger_health(std::string_view text);

}  // namespace zelk::skill_rank
