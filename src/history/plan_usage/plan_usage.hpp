#pragma once
// What a Claude subscription plan was used for, read from Claude Code's own
// project logs: counted assistant messages, their tokens and a list-price
// estimate, per project folder, per model and per UTC day, with the hours
// of the day and the weekdays they fell on.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::plan_usage {

using Json = nlohmann::ordered_json;

struct ModelTokens {
  std::string model;
  std::uint64_t messages = 0, input_tokens = 0, output_tokens = 0;
};
struct ProjectTokens {
  std::string project;
  std::uint64_t messages = 0, input_tokens = 0, output_tokens = 0;
  double estimated_cost_usd = 0;
};
struct DayTokens {
  std::string date;
  std::uint64_t messages = 0, output_tokens = 0;
  double estimated_cost_usd = 0;
};

struct PlanReport {
  std::string period;
  std::uint64_t messages = 0, input_tokens = 0, output_tokens = 0, cache_read_tokens = 0, cache_create_tokens = 0;
  double estimated_cost_usd = 0;
  std::vector<ProjectTokens> by_project;  // most output first
  std::vector<ModelTokens> by_model;      // most output first
  std::vector<DayTokens> by_day;          // oldest first
  std::array<std::uint64_t, 24> peak_hours{};
  std::array<std::uint64_t, 7> by_weekday{};  // Monday first
};

// ~/.claude/projects when it is a directory.
std::optional<std::filesystem::path> claude_projects_dir(const repo::Context& ctx);
// Nothing without a projects directory.
std::optional<PlanReport> build_plan_report(const repo::Context& ctx, std::uint64_t window_secs, std::string period);
Json plan_report_to_json(const PlanReport& report);
void print_plan_report(std::ostream& out, const PlanReport& report, bool colour);
// The day rows, two empty lines, the project rows; project names holding a
// comma, quote or line break are quoted. Written atomically.
Result<void> export_plan_csv(const std::filesystem::path& path, const PlanReport& report);

}  // namespace zelk::plan_usage
