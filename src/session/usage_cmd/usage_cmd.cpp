#include "session/usage_cmd/usage_cmd.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "session/usage_by_dev/usage_by_dev.hpp"
#include "session/usage_report/usage_report.hpp"
#include "zelk/json.hpp"

namespace zelk::usage_cmd {

namespace {

std::string wrap(bool on, std::string_view code, std::string_view text) {
  if (!on) return std::string(text);
  return fmt::format("\x1b[{}m{}\x1b[0m", code, text);
}

}  // namespace

std::optional<std::uint64_t> window_seconds(std::string_view period) {
  if (period == "today" || period == "day") return 86400;
  if (period == "week") return 604800;
  if (period == "month") return 2592000;
  if (period == "all") return std::numeric_limits<std::uint64_t>::max();
  return std::nullopt;
}

Outcome run(const Setup& s, const Args& a) {
  // The push runs alone, whatever else is given.
  if (a.push) {
    if (!s.connect) return {1, "the usage push to the org's cost meter"};
    const std::uint64_t days = a.push_days.value_or(14);
    auto done = usage_push::push(s.context, days, s.connect);
    if (!done) {
      s.err << fmt::format("  {} Could not report usage: {}\n", wrap(s.err_colour, "31", "✗"), done.error().message);
      return {1, std::nullopt};
    }
    if (done->sent == 0) {
      s.out << fmt::format("  {} No finished days with model usage in the last {} days — nothing to report.\n",
                           wrap(s.colour, "2", "ℹ"), days);
      return {0, std::nullopt};
    }
    const std::string arrow = wrap(s.colour, "2", "↳");
    s.out << fmt::format("  {} Reported {} day/model {} to your org's cost meter\n", wrap(s.colour, "32", "✓"),
                         done->sent, done->sent == 1 ? "row" : "rows");
    s.out << fmt::format("    {} {} new · {} already reported · {} skipped\n", arrow, done->recorded, done->duplicate,
                         done->rejected);
    s.out << fmt::format(
        "    {} Today is never sent — a day still in progress would freeze at whatever it was when first reported.\n",
        arrow);
    return {0, std::nullopt};
  }

  if (a.budget_daily || a.budget_weekly || a.budget_session) {
    config::BudgetConfig saved;
    auto updated = config::ConfigDerudur::update(s.context, [&](config::ZelkConfig& c) {
      config::BudgetConfig b = c.budget.value_or(config::BudgetConfig{0.0, 0.0, 0.0, 0.8});
      if (a.budget_daily) b.daily_cap_usd = *a.budget_daily;
      if (a.budget_weekly) b.weekly_cap_usd = *a.budget_weekly;
      if (a.budget_session) b.session_cap_usd = *a.budget_session;
      c.budget = b;
      saved = b;
    });
    if (!updated) {
      auto path = config::ConfigDerudur::get_config_path(s.context);
      s.err << fmt::format("  {} Could not save {}: {}\n", wrap(s.err_colour, "1;31", "✗"),
                           path ? path->string() : std::string("the global configuration"), updated.error().message);
      return {1, std::nullopt};
    }
    s.out << fmt::format("  {} Budget updated:\n", wrap(s.colour, "1;32", "✓"));
    const std::string arrow = wrap(s.colour, "2", "↳");
    if (saved.daily_cap_usd > 0) s.out << fmt::format("    {} Daily cap:   ${:.2f}\n", arrow, saved.daily_cap_usd);
    if (saved.weekly_cap_usd > 0) s.out << fmt::format("    {} Weekly cap:  ${:.2f}\n", arrow, saved.weekly_cap_usd);
    if (saved.session_cap_usd > 0) {
      s.out << fmt::format("    {} Session cap: ${:.2f}\n", arrow, saved.session_cap_usd);
    }
    s.out << "\n";
  }

  const auto window = window_seconds(a.period);
  if (!window) {
    s.err << fmt::format("{} Unknown period '{}'. Use: today, week, month, all\n", wrap(s.colour, "1;31", "✗"),
                         a.period);
    return {1, std::nullopt};
  }
  if (a.plan) {
    if (!s.plan) return {1, "the plan usage report (agent history readers)"};
    return {s.plan(*window), std::nullopt};
  }
  const usage::UsageReport report = usage::build_report_scoped(s.context, s.store, *window, a.period, a.project);
  // The git-shared aggregate is rebuilt on every report; --project narrows
  // only the report.
  const usage_by_dev::Refreshed team = usage_by_dev::refresh(s.context, s.store);
  if (team.write_error) s.err << "zelk usage: could not persist usage_by_dev.jsonl: " << *team.write_error << "\n";
  std::optional<std::uint64_t> since;
  if (a.period != "all") {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(s.context.now().time_since_epoch()).count();
    since = now < 0 || static_cast<std::uint64_t>(now) < *window ? 0 : static_cast<std::uint64_t>(now) - *window;
  }
  const std::vector<usage_by_dev::DevUsageRow> windowed = usage_by_dev::rows_in_window(team.rows, since);
  if (a.export_path) {
    if (auto written = usage::export_usage_csv(*a.export_path, report.sessions); !written) {
      s.err << fmt::format("  {} Failed to write {}: {}\n", wrap(s.colour, "31", "✗"), *a.export_path,
                           written.error().message);
      return {1, std::nullopt};
    }
    s.out << fmt::format("  {} Exported {} sessions to {}\n", wrap(s.colour, "1;32", "✓"), report.sessions.size(),
                         wrap(s.colour, "36", *a.export_path));
    return {0, std::nullopt};
  }
  if (a.json) {
    usage::Json doc = usage::report_to_json(report);
    doc["by_developer"] = usage_by_dev::rows_to_json(windowed);
    doc["self_developer"] = team.self;
    s.out << json::dump_pretty(doc) << "\n";
    return {0, std::nullopt};
  }
  usage::print_report(s.out, report, s.colour);
  if (a.by_dev) usage_by_dev::print_by_dev(s.out, windowed, s.colour);
  const config::ZelkConfig cfg = config::ConfigDerudur::load(s.context);
  if (cfg.budget) {
    const auto alerts = usage::check_budget_with(s.context, s.store, *cfg.budget, &report);
    usage::print_budget_alerts(s.err, alerts, s.err_colour);
  }
  return {0, std::nullopt};
}

}  // namespace zelk::usage_cmd
