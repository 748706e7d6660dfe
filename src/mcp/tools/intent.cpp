// The intent-log readers: the typed listing and the typed summary.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "intent/ask_local/ask_local.hpp"
#include "intent/intent_log/intent_log.hpp"
#include "intent/intent_query/intent_query.hpp"
#include "mcp/repo_root.hpp"
#include "mcp/server.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"
#include "zelk/time.hpp"

namespace zelk::mcp {

namespace {

// The window argument: any integer in the signed 64-bit range, else the default.
std::int64_t window_hours(const Json& args, std::int64_t fallback) {
  return arg_i64(args, "since_hours").value_or(fallback);
}

}  // namespace

Json tool_intent_query(const ToolCall& call) {
  const Json& args = call.args;
  std::optional<std::string> filter;
  if (const Json* t = arg(args, "intent_type"); t && !t->is_null()) {
    if (!t->is_string()) return error_result("intent_type must be a string, got " + json::dump(*t));
    std::string text = t->get<std::string>();
    if (!text.empty()) {
      if (!intent_query::is_canonical_intent_type(text))
        return error_result(invalid_intent_type(text));
      filter = std::move(text);
    }
  }
  const std::int64_t since = window_hours(args, 168);
  const std::uint64_t limit = std::min<std::uint64_t>(arg_u64(args, "limit").value_or(50), 500);
  const auto& ctx = call.server.context();
  const std::filesystem::path log = intent_log::log_path(repo_root_or_cwd(ctx.cwd));
  if (auto question = arg_nonblank(args, "question")) {
    auto answer = ask_local::answer_from_log(trim_copy(*question), log, ask_local::checkpoints_around(ctx.cwd), limit);
    return text_result(json::dump(answer.to_json()));
  }
  intent_query::IntentFilter query;
  query.intent_type = std::move(filter);
  query.since_hours = since;
  auto result = intent_query::query_log(log, std::move(query), limit, time::epoch_seconds(ctx.repo_context().now()));
  return text_result(json::dump(result.to_json()));
}

std::optional<intent_query::TypedIntentSummary> typed_intent_summary(const McpContext& ctx, std::int64_t since_hours,
                                                                    std::uint64_t per_type) {
  return intent_query::build_typed_intent_summary(intent_log::log_path(ctx.cwd), since_hours,
                                                  static_cast<std::size_t>(per_type),
                                                  time::epoch_seconds(ctx.repo_context().now()));
}

Json tool_intent_summary(const ToolCall& call) {
  const Json& args = call.args;
  const std::int64_t since = window_hours(args, 24);
  const std::uint64_t per_type = std::min<std::uint64_t>(arg_u64(args, "sample_per_type").value_or(1), 20);
  auto summary = typed_intent_summary(call.server.context(), since, per_type);
  if (!summary) {
    Json empty = Json::object();
    empty["status"] = "empty";
    empty["since_hours"] = since;
    empty["typed_total"] = 0;
    empty["untyped"] = 0;
    empty["type_count"] = 0;
    empty["buckets"] = Json::array();
    return text_result(json::dump(empty));
  }
  return text_result(json::dump(summary->to_json()));
}

}  // namespace zelk::mcp
