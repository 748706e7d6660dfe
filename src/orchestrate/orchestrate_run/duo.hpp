#pragma once
// `zelk orchestrate run --duo`: Claude Code and Gemini CLI plan one objective together (two
// planners at once, their task lists merged), then carry the tasks out in rounds, both agents at
// the same time, with a relay of finished work and questions in every prompt; a failed task goes
// to the other agent, three attempts in all, before the session pauses. The finish reviews the
// result, repairs it (`zelk fix`, then rewinds of the functions the review names), asks the goal
// prover for its JSON verdict and prints a token report. Only the main thread changes the
// session; each save takes in a pause or cancel stored meanwhile by another process. Progress
// goes to `err`.

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::orchestrate_run {

using orchestrate_records::DuoTask;
using orchestrate_records::RelayMessage;
using orchestrate_records::SessionTokenStats;

// The elements of the first JSON array in an agent's answer; empty when there is none.
std::vector<Json> parse_agent_plan(std::string_view output);
DuoTask json_to_duo_task(const Json& value, std::uint64_t id, orchestrate_records::AgentType agent);
// More than 60 % of the distinct words shared.
bool actions_similar(std::string_view a, std::string_view b);
// The two proposals as one list: duplicates dropped, clear mismatches reassigned, dependencies
// turned into ids of earlier tasks, and both agents used.
std::vector<DuoTask> merge_proposals(const std::vector<Json>& gemini, const std::vector<Json>& claude);
std::vector<DuoTask> fallback_plan(const repo::Context& ctx, std::string_view objective,
                                   const std::vector<orchestrate_records::AgentType>& available);

std::string build_relay_context(const std::vector<DuoTask>& tasks, const std::vector<RelayMessage>& log);
std::string extract_ast_context(std::string_view action, std::string_view handover);
std::string build_duo_task_prompt(const orchestrate_records::OrchestrationSession& session, const DuoTask& task,
                                  std::string_view relay, std::string_view handover);
std::string summarize_output(std::string_view output);
std::vector<std::string> extract_questions(std::string_view output);

// (identifier, file) of a violation such as "Removed function parse_header in src/lexer.rs".
std::optional<std::pair<std::string, std::string>> rewind_target(std::string_view violation);
SessionTokenStats token_stats(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                              const std::vector<DuoTask>& tasks, std::string_view handover);
void print_token_report(const zelk_agents::Registry& catalog, const SessionTokenStats& stats, std::ostream& err);
// `zelk prove --goal <objective> --json` judged by its "verdict"; prints its line.
void check_goal(const repo::Context& ctx, std::string_view objective, std::ostream& err);

Result<orchestrate_records::OrchestrationSession> run_duo(const repo::Context& ctx,
                                                          const zelk_agents::Registry& catalog,
                                                          std::string_view objective, std::string_view base,
                                                          std::ostream& err);

}  // namespace zelk::orchestrate_run
