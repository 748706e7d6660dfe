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

#include "zelk/error.hpp"

namespace zelk::skill_rank {

// A routing cell routes on its own only with this many outcomes.
inline constexpr std::uint32_t kMinSamples = 10;

struct LedgerHealth {
  std::vector<std::pair<std::string, std::uint64_t>> thin_cells;  // count descending, then key
  std::uint64_t total_outcomes = 0;
  std::uint64_t pending = 0;
  std::uint64_t cells = 0;
};

// One provider's statistics in one routing cell, as the cloud's skill
// statistics endpoint gives them.
struct StatsRow {
  std::string provider_id;
  std::uint32_t n = 0;
  std::optional<double> q;             // quality, higher is better
  std::optional<double> c;             // cost, higher is worse
  std::optional<double> pr_pass_rate;  // share of reviews that pass
};

struct RankedProvider {
  std::string provider_id;
  double score = 0;
  std::uint32_t sample_count = 0;
};

// The rows of a statistics reply (its "rows" array, or the reply when it is an
// array), each an object or an array in field order; rows that do not read
// are dropped.
std::vector<StatsRow> parse_stats_rows(const Json& reply);
// The best-scoring provider with at least kMinSamples samples: quality (3.0
// when none) times pass rate (1.0 when none) over one plus a positive cost;
// ties go to more samples, then to the earlier row.
std::optional<RankedProvider> best(const std::vector<StatsRow>& rows);
// {"provider_id":..,"score":..,"sample_count":..}
Json to_json(const RankedProvider& ranked);

// nullopt when the text is not JSON or its top level has neither "outcomes"
// nor "dirty". Cells are "category/language/layer", "?" and "-" standing in
// for what an outcome's taxonomy lacks.
std::optional<LedgerHealth> ledger_health(std::string_view text);

}  // namespace zelk::skill_rank
