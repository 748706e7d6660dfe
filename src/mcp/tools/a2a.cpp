// zelk_a2a_*: agent-to-agent tasks on the cloud service.

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "mcp/server.hpp"
#include "mcp/tools/cloud.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

// The task id cut down to letters, digits, "-" and "_": the only part of the
// path that comes from the agent, so it can never reach another endpoint.
std::string safe_id(std::string_view id) {
  std::string out;
  for (char c : id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') out += c;
  return out;
}

Json a2a_by_id(const ToolCall& call, std::string_view label, std::string_view method, const std::optional<Json>& body) {
  auto id = text_arg(call.args, "id");
  if (!id) return error_result("id is required.");
  if (!cloud_target(call.server.context()).token) return error_result(std::string(kNoToken));
  const std::string safe = safe_id(*id);
  if (safe.empty()) return error_result("id contains no url-safe characters");
  return exchange(call, label, method, "/api/v2/a2a/tasks/" + safe, body, k20s);
}

}  // namespace

Json tool_a2a_task_get(const ToolCall& call) { return a2a_by_id(call, "a2a-task-get", "GET", std::nullopt); }

Json tool_a2a_task_patch(const ToolCall& call) {
  Json body = Json::object();
  for (const char* key : {"status", "result", "error_message"})
    if (const Json* v = arg(call.args, key)) body[key] = *v;
  return a2a_by_id(call, "a2a-task-patch", "PATCH", body);
}

Json tool_a2a_task_list(const ToolCall& call) {
  Query q;
  q.add("status", text_arg(call.args, "status"));
  q.add("repo", text_arg(call.args, "repo"));
  q.add("limit", arg_i64(call.args, "limit"));
  return exchange(call, "a2a-task-list", "GET", "/api/v2/a2a/tasks" + q.text, std::nullopt, k20s);
}

Json tool_a2a_task_create(const ToolCall& call) {
  CloudTarget target = cloud_target(call.server.context());
  if (!target.token) return error_result(std::string(kNoToken));
  Json body = call.args;
  if (body.is_object()) {
    const bool kind = arg_nonblank(body, "task_kind").has_value();
    const Json* criteria = arg(body, "acceptance_criteria");
    const bool given = criteria && criteria->is_array() && !criteria->empty();
    if (!kind && !given) body["task_kind"] = "subtask";
  }
  target.client.timeout = k20s;
  auto res = cloud_send(call, target, "POST", "/api/v2/a2a/tasks", body);
  if (!res) return error_result(fmt::format("a2a-task-create request failed: {}", res.error().message));
  auto parsed = json::parse(res->body);
  if (!parsed) {
    std::string text = trim_copy(res->body);
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status),
                                    text.empty() ? "(empty response body)" : text));
  }
  if (res->status < 200 || res->status > 299)
    return error_result(fmt::format("a2a-task-create HTTP {}: {}", status_text(res->status), json::dump(*parsed)));
  return text_result(json::dump_pretty(*parsed));
}

}  // namespace zelk::mcp
