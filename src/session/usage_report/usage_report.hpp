#pragma once
// What the coding agents cost in a period: the session records of this
// checkout (or the per-user copies of every checkout) started in the window,
// priced by model, day and project, beside the tokens Claude Code's own
// transcripts show for the same window. Budget caps are checked against such
// reports; the sessions can be exported as CSV.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/budget.hpp"
#include "session/session_store/session_store.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::usage {

using Json = nlohmann::ordered_json;

struct SessionCost {
  std::string session_id, agent_id, model, project, phase;
  std::uint64_t started_at = 0, duration_secs = 0, input_tokens = 0, output_tokens = 0;
  double cost_usd = 0, cache_cost_usd = 0;
  std::uint64_t cache_read_tokens = 0, files_touched = 0;
  std::uint32_t api_calls = 0;
};

struct ModelUsage {
  std::string model;
  std::uint64_t input_tokens = 0, output_tokens = 0;
  double cost_usd = 0;
  std::uint32_t sessions = 0;
};

struct DayUsage {
  std::string date;
  double cost_usd = 0;
  std::uint64_t tokens = 0;
  std::uint32_t sessions = 0;
};

struct ProjectUsage {
  std::string project;
  double cost_usd = 0;
  std::uint64_t tokens = 0;
  std::uint32_t sessions = 0;
};

struct UsageReport {
  std::string period;
  std::vector<SessionCost> sessions;  // newest start first
  std::vector<DayUsage> by_day;       // ascending date
  std::vector<ProjectUsage> by_project;  // descending cost
  std::map<std::string, ModelUsage> by_model;
  std::uint64_t total_input_tokens = 0, total_output_tokens = 0, total_cache_read_tokens = 0,
                total_cache_creation_tokens = 0;
  double total_cost_usd = 0, total_cache_cost_usd = 0;
  std::uint64_t unattributed_input_tokens = 0, unattributed_output_tokens = 0;
  double measured_cost_usd = 0, unattributed_cost_usd = 0;
  bool project_scoped = false;
};

// The per-user copies of every checkout's session records (~/.zelk/usage),
// newest start first.
std::vector<session::AgentSession> list_global_sessions(const repo::Context& ctx);

// The report of the sessions started in the last `window_secs` seconds.
UsageReport build_report_scoped(const repo::Context& ctx, const session::SessionDerudur& store,
                                std::uint64_t window_secs, std::string period, bool project_scoped);

std::vector<std::string> measurement_notes(const UsageReport& report);
Json report_to_json(const UsageReport& report);
void print_report(std::ostream& out, const UsageReport& report, bool colour);

// Presentation helpers of the text form.
std::string cost_color(double amount, bool colour);
std::string bar_chart(double value, double max, std::uint64_t width, bool colour);
std::string secs_to_date(std::uint64_t secs);
// `text` left-aligned in a field of `width` characters, counted before styling.
std::string pad(std::string_view text, std::size_t width);
// A money amount rounded half away from zero to four decimals.
double round4(double amount);

// ---- budgets -----------------------------------------------------------------

struct BudgetAlert {
  std::string scope;  // "daily", "weekly", "session"
  double spent = 0, cap = 0;
  bool is_exceeded = false, is_warning = false;
};

// At most one alert per scope, daily, weekly, session. The daily figure
// comes from `report` when it is an all-checkouts report of the last day.
std::vector<BudgetAlert> check_budget_with(const repo::Context& ctx, const session::SessionDerudur& store,
                                           const config::BudgetConfig& budget, const UsageReport* report);
void print_budget_alerts(std::ostream& err, const std::vector<BudgetAlert>& alerts, bool colour);
Json alerts_to_json(const std::vector<BudgetAlert>& alerts);

// ---- export -------------------------------------------------------------------

// The sessions as CSV, written atomically; fields holding a comma, a quote or
// a line break are quoted as RFC 4180 has it.
Result<void> export_usage_csv(const std::filesystem::path& path, const std::vector<SessionCost>& sessions);
std::string csv_field(std::string_view value);

}  // namespace zelk::usage
