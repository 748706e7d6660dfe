#pragma once
// Every top-level command: its grammar table (`declare`) and its arm (`run`).

#include "cli/app.hpp"

namespace zelk::app::cmd {

// The help text a body's table of subcommand texts (entries with `name` and `help`) gives the
// subcommand `name`; empty when the table has none for it.
template <class Table>
std::string subcommand_help(const Table& table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return std::string(entry.help);
  }
  return {};
}

namespace init { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace commands { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace enable { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace disable { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace plan { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace execute { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace rewind { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace handover { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace status { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ci { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace audit { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace dispatch { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace recap { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace dialects { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace import { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace why { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace explain { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace subagent { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ask_user { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace propose_plan { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace sessions { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace beat { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace resume { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace carryover { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace doctor { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace scope { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace migrate { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace grant { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ui { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace completions { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace request_access { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace config { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace pr_review { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace suggest_fix { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace policy { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace task { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace graph { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace crew { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace runner { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace git_credential { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace work { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace activity { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace radar { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace worktrees { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace workspace { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace identity { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace review { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace intent_vs_actual { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace intent_contract { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace verify_intent { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace restore_symbol { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace meta { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace refs { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace repo_id { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace node { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace access { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace bundle { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace change_note { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace impact { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace taste { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace plugin { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace capture_context { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace inject_trailer { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace persist_checkpoint { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace daemon { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ask { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace dashboard { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace map { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace suggest_merge { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace generate_stubs { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace gc { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace token_ab { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace update { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace mcp { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace snapshot { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace restore { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace snapshot_file { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace goal_trace { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace env { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace egress { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace verify_env { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace orchestrate { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace symphony { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace live { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace msg { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace goals { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace server { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace save { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace log_intent { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace sign_intent { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace validate_tool { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace blocks { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace share { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace pull { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace diff { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace history { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace merge { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace trace { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace team { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace host { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace join { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ping { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace outbox { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace connect { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace join_team { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace crdt { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace keys { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace attest { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace pr { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace resolve { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace atlas { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace distill { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace usage { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace usage_record { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace whoami { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace disconnect { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace acp_serve { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace acp_run { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace ws { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace recall { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace transcript_sync { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace subagents { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace intents { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace handover_cloud { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace memory { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace memory_cloud { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace a2a_task { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace skill { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace skills { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace replay { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace webhooks { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace agent_card { cli::Command declare(); Exit run(Context&, const cli::Matches&); }
namespace merge_driver { cli::Command declare(); Exit run(Context&, const cli::Matches&); }

}  // namespace zelk::app::cmd
