// Tools whose service is not part of this build yet. Each checks its arguments
// the way the finished tool will (same order, same texts), then answers an
// error result that names what it lacks: never placeholder data, never success.

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mcp/tools/pending.hpp"
#include "mcp/tools/tools.hpp"
#include "zelk/json.hpp"

namespace zelk::mcp {

namespace {

using K = ArgCheck::Kind;

// Tool, argument checks in order, the service it waits for, and the failure
// text that service's errors take in the finished tool ("{tool}: {}" when the
// tool has none of its own).
const PendingTool kPending[] = {
    {"zelk_pr_review", {}, "the semantic pull-request review", "PR Review failed: {}"},
    {"zelk_handover", {}, "the hand-over context", {}},
    {"zelk_prove", {{"goal", K::nonblank, "goal is required."}}, "the goal prover", {}},
    {"zelk_goals_prove", {{"goal", K::nonblank, "goal is required."}}, "the goal prover", {}},
    {"zelk_goals_list", {}, "the goal ledger", {}},
    {"zelk_plan_discover", {{"objective", K::text, "objective is required."}}, "the milestone planner", {}},
    {"zelk_plan_lock", {}, "the milestone planner", {}},
    {"zelk_plan_next", {}, "the milestone planner", {}},
    {"zelk_orchestrate_status", {}, "the orchestration status", {}},
    {"zelk_gemini_skim", {{"file_path", K::text, "file_path is required."}}, "the language-model client", {}},
    {"zelk_gemini_read", {{"file_path", K::text, "file_path is required."}}, "the language-model client", {}},
    {"zelk_gemini_batch",
     {{"file_paths", K::text, "file_paths is required (comma-separated)."},
      {"question", K::text, "question is required."}},
     "the language-model client", {}},
    {"zelk_context_budget", {}, "the context budget report", {}},
    {"zelk_usage", {}, "the usage report", {}},
    {"zelk_suggest_edit",
     {{"file_path", K::text, "file_path is required."}, {"intent", K::text, "intent is required."}},
     "the language-model client", {}},
    {"zelk_session_resume", {{"branch", K::text, "branch is required."}}, "the agent session store", {}},
    {"zelk_doctor", {}, "the health check", {}},
    {"zelk_subagent_monitor",
     {{"session_id", K::text, "session_id is required."}, {"task_id", K::u64, "task_id is required (integer)."}},
     "the subagent monitor", {}},
    {"zelk_session_summarize", {{"session_id", K::text, "session_id is required."}}, "the session summariser", {}},
    {"zelk_live_impacts", {}, "the live-sync client", "Failed to fetch impacts: {}"},
    {"zelk_live_resolve", {{"alert_id", K::text, "alert_id is required."}}, "the live-sync client", {}},
    {"zelk_msg_send", {{"message", K::text, "message is required."}}, "the live-sync client",
     "Failed to send message: {}"},
    {"zelk_msg_list", {}, "the live-sync client", "Failed to fetch messages: {}"},
    {"zelk_live_sync_push", {{"file_path", K::text, "Missing required parameter: file_path"}}, "the live-sync client",
     "Push failed: {}"},
    {"zelk_live_sync_pull", {}, "the live-sync client", "Pull failed: {}"},
    {"zelk_live_sync_status", {}, "the live-sync client", "Sync status failed: {}"},
    {"zelk_sentinel_status", {}, "the sentinel", {}},
    {"zelk_zone_claim", {{"patterns", K::text, "patterns is required."}}, "the sentinel", {}},
    {"zelk_sentinel_release", {}, "the sentinel", {}},
    {"zelk_sentinel_send", {{"message", K::text, "message is required."}}, "the sentinel", {}},
    {"zelk_sentinel_inbox", {}, "the sentinel", {}},
    {"zelk_sentinel_agents", {}, "the sentinel", {}},
    {"zelk_memory_write",
     {{"section", K::text, "section is required."}, {"content", K::present, "content is required."}},
     "the project memory", {}},
    {"zelk_memory_read", {}, "the project memory", {}},
    {"zelk_memory_forget", {{"id", K::text, "id is required."}}, "the project memory", {}},
    {"zelk_memory_compact", {{"section", K::text, "section is required."}}, "the project memory",
     "Compaction failed: {}"},
    {"zelk_taste_rules", {}, "the taste rules", {}},
    {"zelk_episodic_recall", {}, "the episodic recall", "episodic recall failed: {}"},
    {"zelk_loop_plan_context", {}, "the work-loop planner", {}},
    {"zelk_loop_plan_apply", {}, "the work-loop planner", {}},
    {"zelk_crew_plan", {}, "the crew board", {}},
    {"zelk_refs", {{"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
                   {"files", K::nonempty_array, "missing required `files` (non-empty array of {path, source})"}},
     "the stack-graph query", {}},
    {"zelk_defs", {{"symbol", K::nonblank, "missing required `symbol` (non-empty string)"},
                   {"files", K::nonempty_array, "missing required `files` (non-empty array of {path, source})"}},
     "the stack-graph query", {}},
    {"zelk_context_slice", {{"symbol", K::nonblank, "missing required `symbol` (non-empty string)"}},
     "the context slicer", {}},
    {"zelk_pages_list", {}, "the board pages", {}},
    {"zelk_page_read", {{"scope", K::nonblank, "`scope` is required."}, {"id", K::nonblank, "`id` is required."}},
     "the board pages", {}},
    {"zelk_page_write", {{"scope", K::nonblank, "`scope` is required."}, {"body", K::text, "`body` is required."}},
     "the board pages", {}},
    {"zelk_team_radar", {}, "the team radar", {}},
    {"zelk_worktrees", {}, "the worktree coordination", {}},
    {"zelk_worktree_say", {{"message", K::nonblank, "`message` is required."}}, "the worktree coordination", {}},
    {"zelk_worktree_inbox", {}, "the worktree coordination", {}},
    {"zelk_worktree_assign", {{"task", K::nonblank, "`task` is required — a uuid, `ZELK-42`, or a bare number."}},
     "the worktree coordination", {}},
    {"zelk_worktree_mine", {}, "the worktree coordination", {}},
    {"zelk_radar_emit", {}, "the team radar", {}},
};

bool passes(const ArgCheck& check, const Json& args) {
  switch (check.kind) {
    case K::present: return arg(args, check.arg) != nullptr;
    case K::text: return arg_string(args, check.arg).has_value();
    case K::nonempty: {
      auto s = arg_string(args, check.arg);
      return s && !s->empty();
    }
    case K::nonblank: return arg_nonblank(args, check.arg).has_value();
    case K::u64: return arg_u64(args, check.arg).has_value();
    case K::i64: return arg_i64(args, check.arg).has_value();
    case K::nonempty_array: {
      const Json* v = arg(args, check.arg);
      return v && v->is_array() && !v->empty();
    }
  }
  return false;
}

}  // namespace

std::span<const PendingTool> pending_tools() { return kPending; }

const PendingTool* find_pending(std::string_view name) {
  for (const PendingTool& p : kPending)
    if (p.tool == name) return &p;
  return nullptr;
}

Json tool_pending(const ToolCall& call) {
  const PendingTool* spec = find_pending(call.name);
  if (!spec) return error_result(fmt::format("{}: its service is not built yet", call.name));
  for (const ArgCheck& check : spec->checks)
    if (!passes(check, call.args)) return error_result(std::string(check.message));
  std::string lack = fmt::format("{} is not built yet", spec->service);
  if (!spec->failure.empty()) return error_result(fmt::format(fmt::runtime(spec->failure), lack));
  return error_result(fmt::format("{}: {}", call.name, lack));
}

}  // namespace zelk::mcp
