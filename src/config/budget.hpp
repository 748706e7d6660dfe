#pragma once
// The spending budget of agent sessions: caps per day, week and session and
// the share of a cap at which a warning is given.

#include "zelk/error.hpp"
#include "zelk/json.hpp"

namespace zelk::config {

struct BudgetConfig {
  double daily_cap_usd = 0.0;    // US dollars per day
  double weekly_cap_usd = 0.0;   // US dollars per week
  double session_cap_usd = 0.0;  // US dollars per agent session
  double warn_at_pct = 0.0;      // percentage of a cap that triggers a warning

  bool operator==(const BudgetConfig&) const = default;
};

// {"daily_cap_usd", "weekly_cap_usd", "session_cap_usd", "warn_at_pct"} in this order.
Json to_json(const BudgetConfig& budget);
// An object with all four keys (integers accepted); unknown keys are skipped.
Result<BudgetConfig> read_budget(const json::Node& node, json::Duplicates duplicates = json::Duplicates::error);

}  // namespace zelk::config
