#pragma once
// The tool handlers: one explicit table from tool name to handler.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intent/intent_query/summary.hpp"
#include "zelk/error.hpp"

namespace zelk::mcp {

class McpServer;
struct McpContext;

struct ToolCall {
  McpServer& server;
  std::string_view name;  // as the client sent it
  const Json& args;       // JSON null when the call had none
};

using ToolFn = Json (*)(const ToolCall&);

struct ToolHandler {
  std::string_view name;
  ToolFn run;
};

// Every tool of the catalogue, in catalogue order.
std::span<const ToolHandler> tool_handlers();
// The handler of a name, by exact comparison; nullptr when there is none.
const ToolHandler* find_tool(std::string_view name);
// A name with the workspace prefix that is none of the workspace tools.
Json workspace_unknown(const ToolCall& call);

// Runs the handler once the call's path arguments have passed
// `path_argument_refusal`; a refused call gets that error result and its
// handler never runs, so nothing is read or written.
Json run_tool(const ToolHandler& handler, const ToolCall& call);
// Why a call's path arguments are refused, or nullopt. The path arguments are
// the members every tool names files with (`file_path`, `file_paths`,
// `file`, `focus_file`, `patterns`, each string of `writes` and the `path` of
// each object in `files`); one holding a NUL byte, which the system's calls
// would cut short so that a check and a read see different files, or text
// that is not UTF-8, is refused. Members of another JSON type are left to
// the tool.
std::optional<std::string> path_argument_refusal(const Json& args);
// The same for one path: why it cannot name a file, or nullopt.
std::optional<std::string> path_text_refusal(std::string_view path);

// Tool results.
Json text_result(std::string text);
Json error_result(std::string text);

// Argument readers: a value of another JSON type than asked counts as absent.
const Json* arg(const Json& args, std::string_view key);
std::optional<std::string> arg_string(const Json& args, std::string_view key);
// A string that is not blank after trimming, returned as sent.
std::optional<std::string> arg_nonblank(const Json& args, std::string_view key);
// A non-negative JSON integer.
std::optional<std::uint64_t> arg_u64(const Json& args, std::string_view key);
// Any JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> arg_i64(const Json& args, std::string_view key);
std::optional<bool> arg_bool(const Json& args, std::string_view key);

std::string trim_copy(std::string_view s);
// "Invalid intent_type '{}'. Must be one of: {}" with the seven types.
std::string invalid_intent_type(std::string_view given);

// Handlers built so far, by family.
Json tool_read_history(const ToolCall& call);
Json tool_log_intent(const ToolCall& call);
Json tool_intent_query(const ToolCall& call);
Json tool_snapshot(const ToolCall& call);
Json tool_snapshot_list(const ToolCall& call);
Json tool_rewind(const ToolCall& call);
Json tool_ask(const ToolCall& call);
Json tool_tasks_list(const ToolCall& call);
Json tool_task_get(const ToolCall& call);
Json tool_task_update(const ToolCall& call);
Json tool_task_create(const ToolCall& call);

Json tool_crew_status(const ToolCall& call);
Json tool_crew_ready(const ToolCall& call);
Json tool_crew_claim(const ToolCall& call);
Json tool_crew_offer(const ToolCall& call);
Json tool_crew_report(const ToolCall& call);
Json tool_crew_complete(const ToolCall& call);
Json tool_crew_fail(const ToolCall& call);
Json tool_crew_list(const ToolCall& call);
Json tool_crew_spawn(const ToolCall& call);

// Why a file path is refused: it leads (through "..", an absolute path or a
// link) outside the work tree, or the working directory outside a repository.
std::optional<std::string> path_escape(const McpContext& ctx, std::string_view file_path);
Json tool_intent_summary(const ToolCall& call);
// The semantic graph of the repository: definitions, call chains, one symbol.
Json tool_graph_query(const ToolCall& call);
Json tool_graph_path(const ToolCall& call);
Json tool_graph_explain(const ToolCall& call);
Json tool_status(const ToolCall& call);
// The signed intent blocks: their listing and the verification of one.
Json tool_attest_list(const ToolCall& call);
Json tool_attest_verify(const ToolCall& call);

// Cloud tools: one request each to the cloud service or its workspace API.
Json tool_a2a_task_create(const ToolCall& call);
Json tool_a2a_task_get(const ToolCall& call);
Json tool_a2a_task_list(const ToolCall& call);
Json tool_a2a_task_patch(const ToolCall& call);
Json tool_episodic_narrate(const ToolCall& call);
Json tool_episodic_timeline(const ToolCall& call);
Json tool_impacts_cross_repo(const ToolCall& call);
Json tool_memory_cloud_list(const ToolCall& call);
Json tool_memory_cloud_push(const ToolCall& call);
// The free-text note body of a memory push: `body`, then the options it copies.
Json build_memory_push_body(const std::string& text, const Json& options);
Json tool_handover_cloud_list(const ToolCall& call);
Json tool_handover_cloud_push(const ToolCall& call);
Json tool_episodic_session_arc(const ToolCall& call);
Json tool_episodic_agent_digest(const ToolCall& call);
Json tool_episodic_multi_session_arc(const ToolCall& call);
Json tool_episodic_recall_cloud(const ToolCall& call);
Json tool_pr_commit_review_get(const ToolCall& call);
Json tool_pr_commit_review_list(const ToolCall& call);
Json tool_pr_commit_review_generate(const ToolCall& call);
Json tool_route_suggest(const ToolCall& call);
Json tool_workspace_create(const ToolCall& call);
Json tool_workspace_prompt(const ToolCall& call);
Json tool_workspace_messages(const ToolCall& call);
Json tool_workspace_list(const ToolCall& call);
Json tool_workspace_get(const ToolCall& call);
Json tool_workspace_sleep(const ToolCall& call);
Json tool_workspace_archive(const ToolCall& call);
Json tool_workspace_models(const ToolCall& call);
Json tool_workspace_whoami(const ToolCall& call);

// The typed rows of the intent log's last `since_hours` hours, bucketed by
// type (most rows first, then by name), each with up to `per_type` samples;
// nothing when no row of the window is typed.
std::optional<intent_query::TypedIntentSummary> typed_intent_summary(const McpContext& ctx, std::int64_t since_hours,
                                                      std::uint64_t per_type);
// The tools whose service is not built yet: their arguments are checked as
// the tool documents, then the result names what is missing.
Json tool_pending(const ToolCall& call);

}  // namespace zelk::mcp
