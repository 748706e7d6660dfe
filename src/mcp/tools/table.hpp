/*
 * Keeps the list of MCP tools as an X-macro and expands it once here to declare a constant for
 * each row. A file that includes this header can define a macro taking one row name and pass it to
 * ZELK_MCP_TOOLS, so a table built that way keeps the same order without a second list. The family
 * files rely on the declarations for the linkage of their definitions, and tools.hpp completes the
 * ToolDef type they refer to. Rows are joined by backslashes, and lines are spliced before
 * comments are removed, so a line comment on a row would swallow every row after it.
 */
#pragma once
// The MCP tools, one row each, in the order `tools/list` gives them. A row
// names the ToolDef `tool_rows::<row>` that the tool's family file defines
// (`zelk_<family>_*` in `tools/<family>.cpp`): its name, handler, argument
// table and catalogue entry. Adding a tool is one row here and its def in
// its family's file. The signed manifest hashes the catalogue these make, so
// the order of the rows and the bytes of the entries are part of it.

#define ZELK_MCP_TOOLS(X)                    \
  X(read_history)                            \
  X(log_intent)                              \
  X(intent_query)                            \
  X(intent_summary)                          \
  X(pr_review)                               \
  X(status)                                  \
  X(snapshot)                                \
  X(snapshot_list)                           \
  X(attest_list)                             \
  X(attest_verify)                           \
  X(handover)                                \
  X(ask)                                     \
  X(prove)                                   \
  X(goals_prove)                             \
  X(goals_list)                              \
  X(rewind)                                  \
  X(plan_discover)                           \
  X(plan_lock)                               \
  X(plan_next)                               \
  X(orchestrate_status)                      \
  X(gemini_skim)                             \
  X(gemini_read)                             \
  X(gemini_batch)                            \
  X(context_budget)                          \
  X(usage)                                   \
  X(suggest_edit)                            \
  X(session_resume)                          \
  X(doctor)                                  \
  X(subagent_monitor)                        \
  X(session_summarize)                       \
  X(live_impacts)                            \
  X(live_resolve)                            \
  X(msg_send)                                \
  X(msg_list)                                \
  X(live_sync_push)                          \
  X(live_sync_pull)                          \
  X(live_sync_status)                        \
  X(sentinel_status)                         \
  X(zone_claim)                              \
  X(sentinel_release)                        \
  X(sentinel_send)                           \
  X(sentinel_inbox)                          \
  X(sentinel_agents)                         \
  X(memory_write)                            \
  X(memory_read)                             \
  X(memory_forget)                           \
  X(memory_compact)                          \
  X(taste_rules)                             \
  X(episodic_recall)                         \
  X(episodic_narrate)                        \
  X(episodic_timeline)                       \
  X(episodic_agent_digest)                   \
  X(episodic_multi_session_arc)              \
  X(episodic_session_arc)                    \
  X(episodic_recall_cloud)                   \
  X(impacts_cross_repo)                      \
  X(pr_commit_review_generate)               \
  X(a2a_task_create)                         \
  X(a2a_task_get)                            \
  X(memory_cloud_list)                       \
  X(memory_cloud_push)                       \
  X(handover_cloud_list)                     \
  X(handover_cloud_push)                     \
  X(pr_commit_review_list)                   \
  X(pr_commit_review_get)                    \
  X(a2a_task_list)                           \
  X(a2a_task_patch)                          \
  X(loop_plan_context)                       \
  X(loop_plan_apply)                         \
  X(crew_plan)                               \
  X(crew_status)                             \
  X(crew_ready)                              \
  X(crew_claim)                              \
  X(crew_offer)                              \
  X(crew_report)                             \
  X(crew_complete)                           \
  X(crew_fail)                               \
  X(crew_list)                               \
  X(crew_spawn)                              \
  X(refs)                                    \
  X(defs)                                    \
  X(context_slice)                           \
  X(graph_query)                             \
  X(graph_path)                              \
  X(graph_explain)                           \
  X(route_suggest)                           \
  X(tasks_list)                              \
  X(task_get)                                \
  X(task_update)                             \
  X(task_create)                             \
  X(pages_list)                              \
  X(page_read)                               \
  X(page_write)                              \
  X(team_radar)                              \
  X(worktrees)                               \
  X(worktree_say)                            \
  X(worktree_inbox)                          \
  X(worktree_assign)                         \
  X(worktree_mine)                           \
  X(radar_emit)                              \
  X(workspace_create)                        \
  X(workspace_prompt)                        \
  X(workspace_messages)                      \
  X(workspace_list)                          \
  X(workspace_get)                           \
  X(workspace_sleep)                         \
  X(workspace_archive)                       \
  X(workspace_models)                        \
  X(workspace_whoami)

namespace zelk::mcp {

// A forward declaration is enough here, because an extern declaration may name an incomplete type.
// It also lets tools.hpp include this header before it defines ToolDef. Code that reads a member
// of a row, or defines one, needs the full type from tools.hpp.
struct ToolDef;

namespace tool_rows {
// The extern matters: a const object at namespace scope has internal linkage by default, so a
// family file's plain `const ToolDef tasks_list{...}` can be reached from other files only because
// this declaration was seen first. A definition whose name matches no row stays private to its own
// file. A row with no definition still compiles here and fails at link time once something uses
// it.
#define ZELK_MCP_DECLARE_TOOL(row) extern const ToolDef row;
// X(tasks_list), for example, becomes `extern const ToolDef tasks_list;`. The row name is thus a
// C++ identifier, while the name clients call, zelk_tasks_list, is set separately in the
// definition. Repeating a row is legal in this expansion, since an extern declaration may be
// repeated, so a duplicate would not be reported at this point. Only the helper macro is undefined
// afterwards; the list itself stays available for other expansions.
ZELK_MCP_TOOLS(ZELK_MCP_DECLARE_TOOL)
#undef ZELK_MCP_DECLARE_TOOL
}  // namespace tool_rows

}  // namespace zelk::mcp
