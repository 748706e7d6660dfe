// The one table from tool name to handler, in catalogue order, and the small
// helpers every handler shares.

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "intent/intent_query/intent_query.hpp"
#include "mcp/tools/pending.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

const ToolHandler kTools[] = {
    {"zelk_read_history", tool_read_history},
    {"zelk_log_intent", tool_log_intent},
    {"zelk_intent_query", tool_intent_query},
    {"zelk_intent_summary", tool_intent_summary},
    {"zelk_pr_review", tool_pending},
    {"zelk_status", tool_status},
    {"zelk_snapshot", tool_snapshot},
    {"zelk_snapshot_list", tool_snapshot_list},
    {"zelk_attest_list", tool_attest_list},
    {"zelk_attest_verify", tool_attest_verify},
    {"zelk_handover", tool_pending},
    {"zelk_ask", tool_ask},
    {"zelk_prove", tool_pending},
    {"zelk_goals_prove", tool_pending},
    {"zelk_goals_list", tool_pending},
    {"zelk_rewind", tool_rewind},
    {"zelk_plan_discover", tool_pending},
    {"zelk_plan_lock", tool_pending},
    {"zelk_plan_next", tool_pending},
    {"zelk_orchestrate_status", tool_pending},
    {"zelk_gemini_skim", tool_pending},
    {"zelk_gemini_read", tool_pending},
    {"zelk_gemini_batch", tool_pending},
    {"zelk_context_budget", tool_pending},
    {"zelk_usage", tool_pending},
    {"zelk_suggest_edit", tool_pending},
    {"zelk_session_resume", tool_pending},
    {"zelk_doctor", tool_pending},
    {"zelk_subagent_monitor", tool_pending},
    {"zelk_session_summarize", tool_pending},
    {"zelk_live_impacts", tool_pending},
    {"zelk_live_resolve", tool_pending},
    {"zelk_msg_send", tool_pending},
    {"zelk_msg_list", tool_pending},
    {"zelk_live_sync_push", tool_pending},
    {"zelk_live_sync_pull", tool_pending},
    {"zelk_live_sync_status", tool_pending},
    {"zelk_sentinel_status", tool_pending},
    {"zelk_zone_claim", tool_pending},
    {"zelk_sentinel_release", tool_pending},
    {"zelk_sentinel_send", tool_pending},
    {"zelk_sentinel_inbox", tool_pending},
    {"zelk_sentinel_agents", tool_pending},
    {"zelk_memory_write", tool_pending},
    {"zelk_memory_read", tool_pending},
    {"zelk_memory_forget", tool_pending},
    {"zelk_memory_compact", tool_pending},
    {"zelk_taste_rules", tool_pending},
    {"zelk_episodic_recall", tool_pending},
    {"zelk_episodic_narrate", tool_episodic_narrate},
    {"zelk_episodic_timeline", tool_episodic_timeline},
    {"zelk_episodic_agent_digest", tool_episodic_agent_digest},
    {"zelk_episodic_multi_session_arc", tool_episodic_multi_session_arc},
    {"zelk_episodic_session_arc", tool_episodic_session_arc},
    {"zelk_episodic_recall_cloud", tool_episodic_recall_cloud},
    {"zelk_impacts_cross_repo", tool_impacts_cross_repo},
    {"zelk_pr_commit_review_generate", tool_pr_commit_review_generate},
    {"zelk_a2a_task_create", tool_a2a_task_create},
    {"zelk_a2a_task_get", tool_a2a_task_get},
    {"zelk_memory_cloud_list", tool_memory_cloud_list},
    {"zelk_memory_cloud_push", tool_memory_cloud_push},
    {"zelk_handover_cloud_list", tool_handover_cloud_list},
    {"zelk_handover_cloud_push", tool_handover_cloud_push},
    {"zelk_pr_commit_review_list", tool_pr_commit_review_list},
    {"zelk_pr_commit_review_get", tool_pr_commit_review_get},
    {"zelk_a2a_task_list", tool_a2a_task_list},
    {"zelk_a2a_task_patch", tool_a2a_task_patch},
    {"zelk_loop_plan_context", tool_pending},
    {"zelk_loop_plan_apply", tool_pending},
    {"zelk_crew_plan", tool_pending},
    {"zelk_crew_status", tool_crew_status},
    {"zelk_crew_ready", tool_crew_ready},
    {"zelk_crew_claim", tool_crew_claim},
    {"zelk_crew_offer", tool_crew_offer},
    {"zelk_crew_report", tool_crew_report},
    {"zelk_crew_complete", tool_crew_complete},
    {"zelk_crew_fail", tool_crew_fail},
    {"zelk_crew_list", tool_crew_list},
    {"zelk_crew_spawn", tool_crew_spawn},
    {"zelk_refs", tool_pending},
    {"zelk_defs", tool_pending},
    {"zelk_context_slice", tool_pending},
    {"zelk_graph_query", tool_graph_query},
    {"zelk_graph_path", tool_graph_path},
    {"zelk_graph_explain", tool_graph_explain},
    {"zelk_route_suggest", tool_route_suggest},
    {"zelk_tasks_list", tool_tasks_list},
    {"zelk_task_get", tool_task_get},
    {"zelk_task_update", tool_task_update},
    {"zelk_task_create", tool_task_create},
    {"zelk_pages_list", tool_pending},
    {"zelk_page_read", tool_pending},
    {"zelk_page_write", tool_pending},
    {"zelk_team_radar", tool_pending},
    {"zelk_worktrees", tool_pending},
    {"zelk_worktree_say", tool_pending},
    {"zelk_worktree_inbox", tool_pending},
    {"zelk_worktree_assign", tool_pending},
    {"zelk_worktree_mine", tool_pending},
    {"zelk_radar_emit", tool_pending},
    {"zelk_workspace_create", tool_workspace_create},
    {"zelk_workspace_prompt", tool_workspace_prompt},
    {"zelk_workspace_messages", tool_workspace_messages},
    {"zelk_workspace_list", tool_workspace_list},
    {"zelk_workspace_get", tool_workspace_get},
    {"zelk_workspace_sleep", tool_workspace_sleep},
    {"zelk_workspace_archive", tool_workspace_archive},
    {"zelk_workspace_models", tool_workspace_models},
    {"zelk_workspace_whoami", tool_workspace_whoami},
};

Json content_of(std::string text) {
  Json item = Json::object();
  item["type"] = "text";
  item["text"] = std::move(text);
  return Json::array({std::move(item)});
}

}  // namespace

std::optional<std::string> path_text_refusal(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return "a path may not contain a NUL byte";
  if (!json::is_valid_utf8(path)) return "a path must be valid UTF-8";
  return std::nullopt;
}

std::optional<std::string> path_argument_refusal(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto check = [](const Json& value, const std::string& shown) -> std::optional<std::string> {
    if (!value.is_string()) return std::nullopt;
    if (auto why = path_text_refusal(value.get_ref<const std::string&>()))
      return fmt::format("Invalid {}: {}.", shown, *why);
    return std::nullopt;
  };
  for (std::string_view key : {"file_path", "file_paths", "file", "focus_file", "patterns"})
    if (const Json* v = arg(args, key))
      if (auto why = check(*v, std::string(key))) return why;
  if (const Json* w = arg(args, "writes"); w && w->is_array())
    for (std::size_t i = 0; i < w->size(); ++i)
      if (auto why = check((*w)[i], fmt::format("writes[{}]", i))) return why;
  if (const Json* f = arg(args, "files"); f && f->is_array())
    for (std::size_t i = 0; i < f->size(); ++i)
      if (const Json* p = arg((*f)[i], "path"))
        if (auto why = check(*p, fmt::format("files[{}].path", i))) return why;
  return std::nullopt;
}

Json run_tool(const ToolHandler& handler, const ToolCall& call) {
  if (auto refused = path_argument_refusal(call.args)) return error_result(std::move(*refused));
  return handler.run(call);
}

std::span<const ToolHandler> tool_handlers() { return kTools; }

const ToolHandler* find_tool(std::string_view name) {
  static const std::unordered_map<std::string_view, const ToolHandler*> index = [] {
    std::unordered_map<std::string_view, const ToolHandler*> m;
    for (const ToolHandler& h : kTools) m.emplace(h.name, &h);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

Json workspace_unknown(const ToolCall& call) {
  std::string names;
  for (const ToolHandler& h : kTools) {
    if (!h.name.starts_with("zelk_workspace_")) continue;
    if (!names.empty()) names += ", ";
    names += h.name;
  }
  return error_result("HTTP 0: unknown workspace tool `" + std::string(call.name) + "` — one of: " + names);
}

Json text_result(std::string text) {
  Json out = Json::object();
  out["content"] = content_of(std::move(text));
  return out;
}

Json error_result(std::string text) {
  Json out = Json::object();
  out["isError"] = true;
  out["content"] = content_of(std::move(text));
  return out;
}

const Json* arg(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::optional<std::string> arg_string(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::string trim_copy(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string invalid_intent_type(std::string_view given) {
  std::string types;
  for (std::string_view t : intent_query::kIntentTypes) {
    if (!types.empty()) types += ", ";
    types += t;
  }
  return "Invalid intent_type '" + std::string(given) + "'. Must be one of: " + types;
}

std::optional<std::string> arg_nonblank(const Json& args, std::string_view key) {
  auto s = arg_string(args, key);
  if (!s || trim_copy(*s).empty()) return std::nullopt;
  return s;
}

std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

std::optional<bool> arg_bool(const Json& args, std::string_view key) {
  const Json* v = arg(args, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace zelk::mcp
