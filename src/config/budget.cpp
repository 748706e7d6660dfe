/*
 * Carries the four budget figures between the struct and a JSON object; the reader works through
 * one table of key and member pairs, while the writer names the same keys itself, so a new figure
 * needs a line in both.
 */
#include "config/budget.hpp"

#include <nlohmann/json.hpp>

namespace zelk::config {

Json to_json(const BudgetConfig& budget) {
  Json out = Json::object();
  out["daily_cap_usd"] = budget.daily_cap_usd;
  out["weekly_cap_usd"] = budget.weekly_cap_usd;
  out["session_cap_usd"] = budget.session_cap_usd;
  out["warn_at_pct"] = budget.warn_at_pct;
  return out;
}

Result<BudgetConfig> read_budget(const json::Node& node, json::Duplicates duplicates) {
  auto fields = json::Fields::of(node, "struct BudgetConfig", duplicates);
  if (!fields) return std::unexpected(fields.error());
  BudgetConfig out;
  struct Member {
    const char* key;
    double BudgetConfig::*field;
  };
  static constexpr Member members[] = {
      {"daily_cap_usd", &BudgetConfig::daily_cap_usd},
      {"weekly_cap_usd", &BudgetConfig::weekly_cap_usd},
      {"session_cap_usd", &BudgetConfig::session_cap_usd},
      {"warn_at_pct", &BudgetConfig::warn_at_pct},
  };
  // The first key that is missing or not a number ends the read with its error.
  for (const Member& m : members) ZELK_TAKE(out.*m.field, fields->f64(m.key));
  return out;
}

}  // namespace zelk::config
