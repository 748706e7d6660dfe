// zelk_usage: the usage report of every checkout for a period, with the
// budget alerts when a budget is set, in TOON.

#include "config/config.hpp"
#include "mcp/tools/tools.hpp"
#include "session/usage_report/usage_report.hpp"
#include "zelk_toon/toon.hpp"

namespace zelk::mcp {

namespace {

// Turns the `period` argument into a time window, builds one usage report over it and answers that
// report as TOON text. A `period` that is missing or not a string counts as "today". The report
// comes first because the budget check borrows it by pointer, and the alerts are added to the JSON
// form of that same report before it is encoded.
Json tool_usage(const ToolCall& call) {
  std::string period = "today";
  if (call.args.is_object())
    if (auto it = call.args.find("period"); it != call.args.end() && it->is_string()) period = it->get<std::string>();
  std::uint64_t window = 86400;
  // 604800 is 7 × 86400 and 2592000 is 30 × 86400, so a month is a flat 30 days. A text that
  // matches none of these tests keeps 86400, and the report still receives that text as its
  // period.
  if (period == "week") window = 604800;
  if (period == "month") window = 2592000;
  if (period == "all") window = UINT64_MAX;
  const usage::UsageReport report = usage::build_report_scoped(call.context, call.sessions, window, period, false);
  Json out = usage::report_to_json(report);
  const config::ZelkConfig cfg = config::ConfigDerudur::load(call.context);
  // Without a budget the key is left out, not written as null or as an empty list.
  if (cfg.budget)
    out["budget_alerts"] = usage::alerts_to_json(usage::check_budget_with(call.context, call.sessions, *cfg.budget, &report));
  return text_result(zelk_toon::encode(out));
}

}  // namespace

namespace tool_rows {

using K = ArgCheck::Kind;

// The row has no message because `period` is optional and the handler supplies the default.
constexpr ArgCheck kUsageArgs[] = {
    {"period", K::text},
};

const ToolDef usage{
    .name = "zelk_usage",
    .run = tool_usage,
    .args = kUsageArgs,
    .entry = R"json({
  "description": "Track AI token usage, costs, and budgets across all agent sessions. Shows per-session, per-model, and per-day cost breakdowns. Use this to monitor how much AI resources you're consuming and stay within budget. Call periodically during long sessions to self-monitor spend.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "period": {
        "type": "string",
        "description": "Time period: 'today', 'week', 'month', 'all'. Default: 'today'.",
        "default": "today"
      }
    }
  },
  "annotations": {
    "title": "Usage & Cost",
    "readOnlyHint": true,
    "destructiveHint": false,
    "idempotentHint": true,
    "openWorldHint": true,
    "zelkCapability": "auto"
  }
})json"};

}  // namespace tool_rows

}  // namespace zelk::mcp
