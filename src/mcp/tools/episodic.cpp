// zelk_episodic_*: the cloud service's episodic views of agent work.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

Json episodic_arc(const ToolCall& call, std::string_view required, std::string_view missing, std::string_view path,
                  std::string_view label, bool gap) {
  auto id = text_arg(call.args, required);
  if (!id) return error_result(std::string(missing));
  std::string url = fmt::format("{}?{}={}", path, required, url_encode(*id));
  auto add_int = [&](std::string_view key) {
    if (auto v = arg_i64(call.args, key)) url += fmt::format("&{}={}", key, *v);
  };
  add_int("window_hours");
  if (gap) add_int("gap_minutes");
  if (auto repo = text_arg(call.args, "repo")) url += "&repo=" + url_encode(*repo);
  add_int("limit");
  return exchange(call, label, "GET", url, std::nullopt, k20s);
}

}  // namespace

Json tool_episodic_session_arc(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "agent_id is required.", "/api/v2/episodic/session-arc", "session-arc", true);
}

Json tool_episodic_agent_digest(const ToolCall& call) {
  return episodic_arc(call, "agent_id", "agent_id is required.", "/api/v2/episodic/agent-digest", "agent-digest",
                      false);
}

Json tool_episodic_multi_session_arc(const ToolCall& call) {
  return episodic_arc(call, "agent_ids", "agent_ids is required (comma-separated list).",
                      "/api/v2/episodic/multi-session-arc", "multi-session-arc", true);
}

Json tool_episodic_recall_cloud(const ToolCall& call) {
  Query q;
  for (const char* key : {"event_type", "agent_id", "focus_fn", "focus_file", "repo", "intent_type"})
    q.add(key, text_arg(call.args, key));
  q.add("window_hours", arg_i64(call.args, "window_hours"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "recall", "GET", "/api/v2/episodic/recall" + q.text, std::nullopt, k20s);
}

Json tool_episodic_narrate(const ToolCall& call) {
  return exchange(call, "narrate", "POST", "/api/v2/episodic/narrate", call.args, std::chrono::seconds(30));
}

Json tool_episodic_timeline(const ToolCall& call) {
  auto fn = text_arg(call.args, "function_name");
  if (!fn) return error_result("function_name is required.");
  std::string path = "/api/v2/episodic/timeline?function_name=" + url_encode(*fn);
  if (auto v = arg_i64(call.args, "window_hours")) path += fmt::format("&window_hours={}", *v);
  if (auto repo = text_arg(call.args, "repo")) path += "&repo=" + url_encode(*repo);
  if (auto v = arg_i64(call.args, "limit")) path += fmt::format("&limit={}", *v);
  return exchange(call, "timeline", "GET", path, std::nullopt, k20s);
}

}  // namespace zelk::mcp
