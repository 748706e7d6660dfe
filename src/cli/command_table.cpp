// The command table: one row per top-level command, in declaration order, which is also the
// dispatch order. A row gives the command's name and the namespace under `cmd::` whose
// `declare` is its grammar and whose `run` is its arm (`commands/<namespace>.cpp`); the
// declarations of both and the table itself are made from the rows.

#include <iterator>

#include "cli/app.hpp"

#define ZELK_COMMANDS(X)                       \
  X("init", init)                              \
  X("commands", commands)                      \
  X("enable", enable)                          \
  X("disable", disable)                        \
  X("plan", plan)                              \
  X("execute", execute)                        \
  X("rewind", rewind)                          \
  X("handover", handover)                      \
  X("status", status)                          \
  X("ci", ci)                                  \
  X("audit", audit)                            \
  X("dispatch", dispatch)                      \
  X("recap", recap)                            \
  X("dialects", dialects)                      \
  X("import", import)                          \
  X("why", why)                                \
  X("explain", explain)                        \
  X("subagent", subagent)                      \
  X("ask-user", ask_user)                      \
  X("propose-plan", propose_plan)              \
  X("sessions", sessions)                      \
  X("beat", beat)                              \
  X("resume", resume)                          \
  X("carryover", carryover)                    \
  X("doctor", doctor)                          \
  X("scope", scope)                            \
  X("migrate", migrate)                        \
  X("grant", grant)                            \
  X("ui", ui)                                  \
  X("completions", completions)                \
  X("request-access", request_access)          \
  X("config", config)                          \
  X("pr-review", pr_review)                    \
  X("suggest-fix", suggest_fix)                \
  X("policy", policy)                          \
  X("task", task)                              \
  X("graph", graph)                            \
  X("crew", crew)                              \
  X("runner", runner)                          \
  X("git-credential", git_credential)          \
  X("work", work)                              \
  X("activity", activity)                      \
  X("radar", radar)                            \
  X("worktrees", worktrees)                    \
  X("workspace", workspace)                    \
  X("identity", identity)                      \
  X("review", review)                          \
  X("intent-vs-actual", intent_vs_actual)      \
  X("intent-contract", intent_contract)        \
  X("verify-intent", verify_intent)            \
  X("restore-symbol", restore_symbol)          \
  X("meta", meta)                              \
  X("refs", refs)                              \
  X("repo-id", repo_id)                        \
  X("node", node)                              \
  X("access", access)                          \
  X("bundle", bundle)                          \
  X("change-note", change_note)                \
  X("impact", impact)                          \
  X("taste", taste)                            \
  X("plugin", plugin)                          \
  X("capture-context", capture_context)        \
  X("inject-trailer", inject_trailer)          \
  X("persist-checkpoint", persist_checkpoint)  \
  X("daemon", daemon)                          \
  X("ask", ask)                                \
  X("dashboard", dashboard)                    \
  X("map", map)                                \
  X("suggest-merge", suggest_merge)            \
  X("generate-stubs", generate_stubs)          \
  X("gc", gc)                                  \
  X("token-ab", token_ab)                      \
  X("update", update)                          \
  X("mcp", mcp)                                \
  X("snapshot", snapshot)                      \
  X("restore", restore)                        \
  X("snapshot-file", snapshot_file)            \
  X("goal-trace", goal_trace)                  \
  X("env", env)                                \
  X("egress", egress)                          \
  X("verify-env", verify_env)                  \
  X("orchestrate", orchestrate)                \
  X("symphony", symphony)                      \
  X("live", live)                              \
  X("msg", msg)                                \
  X("goals", goals)                            \
  X("server", server)                          \
  X("save", save)                              \
  X("log-intent", log_intent)                  \
  X("sign-intent", sign_intent)                \
  X("validate-tool", validate_tool)            \
  X("blocks", blocks)                          \
  X("share", share)                            \
  X("pull", pull)                              \
  X("diff", diff)                              \
  X("history", history)                        \
  X("merge", merge)                            \
  X("trace", trace)                            \
  X("team", team)                              \
  X("host", host)                              \
  X("join", join)                              \
  X("ping", ping)                              \
  X("outbox", outbox)                          \
  X("connect", connect)                        \
  X("join-team", join_team)                    \
  X("crdt", crdt)                              \
  X("keys", keys)                              \
  X("attest", attest)                          \
  X("pr", pr)                                  \
  X("resolve", resolve)                        \
  X("atlas", atlas)                            \
  X("distill", distill)                        \
  X("usage", usage)                            \
  X("usage-record", usage_record)              \
  X("whoami", whoami)                          \
  X("disconnect", disconnect)                  \
  X("acp-serve", acp_serve)                    \
  X("acp-run", acp_run)                        \
  X("ws", ws)                                  \
  X("recall", recall)                          \
  X("transcript-sync", transcript_sync)        \
  X("subagents", subagents)                    \
  X("intents", intents)                        \
  X("handover-cloud", handover_cloud)          \
  X("memory", memory)                          \
  X("memory-cloud", memory_cloud)              \
  X("a2a-task", a2a_task)                      \
  X("skill", skill)                            \
  X("skills", skills)                          \
  X("replay", replay)                          \
  X("webhooks", webhooks)                      \
  X("agent-card", agent_card)                  \
  X("merge-driver", merge_driver)

namespace zelk::app {

namespace cmd {
#define ZELK_DECLARE_COMMAND(name, ns)    \
  namespace ns {                          \
  cli::Command declare();                 \
  Exit run(Context&, const cli::Matches&); \
  }
ZELK_COMMANDS(ZELK_DECLARE_COMMAND)
#undef ZELK_DECLARE_COMMAND
}  // namespace cmd

// The commands that start work as soon as their line is parsed: each namespace's `begin`.
#define ZELK_BEGINNING_COMMANDS(X) X("why", why)

namespace cmd {
#define ZELK_DECLARE_BEGIN(command, ns) \
  namespace ns {                     \
  std::shared_ptr<void> begin(const cli::Matches&); \
  }
ZELK_BEGINNING_COMMANDS(ZELK_DECLARE_BEGIN)
#undef ZELK_DECLARE_BEGIN
}  // namespace cmd

namespace {

#define ZELK_COMMAND_ENTRY(name, ns) CommandEntry{name, &cmd::ns::declare, &cmd::ns::run},
constexpr CommandEntry kTable[] = {ZELK_COMMANDS(ZELK_COMMAND_ENTRY)};
#undef ZELK_COMMAND_ENTRY

}  // namespace

constinit const std::span<const CommandEntry> kCommands = kTable;
constinit const std::size_t kCommandCount = std::size(kTable);

std::shared_ptr<void> begin_command(std::size_t index, const cli::Matches& matches) {
  if (index >= std::size(kTable)) return nullptr;
#define ZELK_BEGIN_IF_NAMED(command, ns) \
  if (kTable[index].name == std::string_view(command)) return cmd::ns::begin(matches);
  ZELK_BEGINNING_COMMANDS(ZELK_BEGIN_IF_NAMED)
#undef ZELK_BEGIN_IF_NAMED
  return nullptr;
}

}  // namespace zelk::app
