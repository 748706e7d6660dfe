#pragma once
// The two coding agents an orchestration drives, Claude Code and Gemini CLI, as one-shot child
// processes started through the agent catalog: which of them are installed, one run of one agent
// on one prompt with a time-out, and the token and cost estimates kept for each run (byte
// lengths at 3.5 bytes a token; no provider is asked). Children get the context's environment,
// are looked up on its PATH, have both pipes drained while they run and lose their whole process
// group on a time-out.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "orchestrate/orchestrate_records/orchestrate_records.hpp"
#include "zelk/error.hpp"
#include "zelk/proc.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::orchestrate_run {

using orchestrate_records::AgentType;
using orchestrate_records::TokenUsage;

// "claude", "gemini".
std::string_view catalog_id(AgentType agent);

bool is_agent_available(const zelk_agents::Registry& catalog, AgentType agent);
std::optional<std::string> get_agent_version(const zelk_agents::Registry& catalog, AgentType agent);
// Writes the detection report to `err`; the available agents, Claude Code first, or the
// "No agents available" error.
Result<std::vector<AgentType>> report_agent_availability(const zelk_agents::Registry& catalog, std::ostream& err);

// `git rev-parse --show-toplevel` in the context's directory.
Result<std::string> get_repo_root(const repo::Context& ctx);

struct Invoked {
  std::string output;  // standard output, a line feed, standard error
  std::optional<std::string> conversation_id;
  TokenUsage usage;
};

Result<Invoked> invoke_agent(const repo::Context& ctx, const zelk_agents::Registry& catalog, AgentType agent,
                             std::string_view prompt, std::uint64_t timeout_secs,
                             const std::optional<std::string>& conversation,
                             const std::optional<std::filesystem::path>& workdir = std::nullopt);

// Bytes over 3.5, rounded up.
std::uint64_t estimate_tokens(std::size_t bytes);
double calculate_cost(const zelk_agents::Registry& catalog, AgentType agent, std::uint64_t input, std::uint64_t output);
// 999, 1.0k, 1000.0k, 1.0M.
std::string format_num(std::uint64_t n);
// Tokens of re-reading 40 % of the source under the context's directory at four bytes a token.
std::uint64_t estimate_full_context_tokens(const repo::Context& ctx);
// Adds the sizes and the count of the files with one of the extensions (exact case) under `dir`.
// Skips hidden directories, dist, build, target and node_modules, and never follows a link to a
// directory, so a link loop cannot keep it going.
void walk_dir(const std::filesystem::path& dir, const std::vector<std::string>& extensions, std::uint64_t& bytes,
              std::uint64_t& files);

// The agent whose keywords score higher on the lower-cased text; ties and texts without a
// keyword go to Gemini CLI.
struct ActionScores {
  int claude = 0;
  int gemini = 0;
};
ActionScores action_scores(std::string_view action);
AgentType classify_action(std::string_view action);

// A child process run the way the orchestration runs every helper: by name on the context's
// PATH, in `workdir` (else the context's directory), with the context's environment and
// output captured. Not found gives the system's "No such file or directory".
Result<proc::Output> run_child(const repo::Context& ctx, const std::string& program, std::vector<std::string> args,
                               std::chrono::seconds timeout,
                               const std::optional<std::filesystem::path>& workdir = std::nullopt,
                               std::vector<std::pair<std::string, std::optional<std::string>>> env = {});

// `zelk handover orchestrator`'s output, or the fixed fallback context when it cannot run or fails.
std::string generate_handover(const repo::Context& ctx);
inline constexpr std::string_view kHandoverFallback =
    "<handover>Context generation failed \xE2\x80\x94 proceeding without semantic context.</handover>";

}  // namespace zelk::orchestrate_run
