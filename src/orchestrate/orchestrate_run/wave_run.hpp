#pragma once
// `zelk orchestrate run` in wave mode and `zelk orchestrate resume`: an objective becomes a short
// plan of waves (through `zelk plan` and `.zelk/plans/ACTIVE_PLAN.json`), each wave goes to one
// coding agent, is reviewed with `zelk pr-review` against a base branch and retried at most
// twice (after `zelk fix`, then with the other agent, each time from the commit the wave started
// at) before the session is paused. The session is saved after every step; before each attempt
// and each save the run takes in a pause or cancel that another process stored meanwhile, so a
// stop asked from outside ends the run instead of being written over. Progress goes to `err`.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::orchestrate_run {

using orchestrate_records::AgentType;
using orchestrate_records::AssignmentStrategy;
using orchestrate_records::OrchestrateWave;
using orchestrate_records::OrchestrationSession;
using orchestrate_records::PlannedWave;

// How long one agent run of a wave may take.
inline constexpr std::uint64_t kWaveAgentTimeoutSecs = 900;

// "round-robin" is round robin; every other spelling is smart.
AssignmentStrategy strategy_from_option(std::string_view value);

std::vector<PlannedWave> decompose_objective(const repo::Context& ctx, std::string_view objective);
std::vector<AgentType> assign_agents(const std::vector<PlannedWave>& waves, const AssignmentStrategy& strategy,
                                     const std::vector<AgentType>& available);
std::string build_agent_prompt(const OrchestrationSession& session, const OrchestrateWave& wave,
                               std::string_view handover);

struct Verdict {
  double risk = 0.0;
  std::vector<std::string> violations;
  std::string summary;
};
Result<Verdict> validate_wave(const repo::Context& ctx, std::string_view base);
// Round half to even, as every risk shown.
long long shown_risk(double risk);

Result<std::string> run_zelk_fix(const repo::Context& ctx, std::string_view base);
Result<std::string> get_git_head(const repo::Context& ctx);
Result<void> git_reset_hard(const repo::Context& ctx, std::string_view commit, std::ostream& err);
Result<bool> handle_failure(const repo::Context& ctx, OrchestrationSession& session, std::size_t index,
                            std::string_view base, std::ostream& err);

// The line the command prints for the session a run or resume returns:
// "Session: 3f2a9c1e | Status: Paused | Progress: 1/3 waves passed".
std::string session_line(const OrchestrationSession& session);

Result<OrchestrationSession> run(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                                 std::string_view objective, const AssignmentStrategy& strategy, std::string_view base,
                                 std::ostream& err);
Result<OrchestrationSession> resume_session(const repo::Context& ctx, const zelk_agents::Registry& catalog,
                                            std::string_view base, std::ostream& err);

}  // namespace zelk::orchestrate_run
