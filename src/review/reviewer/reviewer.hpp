#pragma once
// A reviewer agent's one-shot run on a prompt, and the diff it reviews.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::review {

// The most of an agent's answer that is kept; the rest is dropped.
inline constexpr std::size_t kAgentOutputCap = 1 << 20;
// The most of a diff a review prompt carries.
inline constexpr std::size_t kDiffCap = 120'000;

struct AgentRun {
  std::string output;  // standard output then standard error, capped
  std::uint64_t duration_ms = 0;
  bool timed_out = false;
  std::optional<std::string> error;  // a failure while it ran
};

// Runs the agent headless on the prompt in `cwd` with empty standard input,
// in its own process group: past the time-out the whole group is killed, so
// nothing it forked outlives the run. The failure text says why it did not
// start: "'{}' is not a known agent", "'{}' binary not found on PATH —
// skipped", "build invocation: {}", "spawn {}: {}".
Result<AgentRun> run_agent_prompt(const zelk_agents::Registry& agents, const repo::Context& ctx,
                                  std::string_view agent_id, const std::string& prompt,
                                  std::chrono::seconds timeout);

// `git diff <base>...HEAD` in ctx.cwd, then the uncommitted changes after a
// marker line, cut at a character boundary to kDiffCap bytes. A base that
// begins with "-" is refused (it would read as an option such as
// "--output=FILE"); the base is also passed after --end-of-options.
Result<std::string> capture_diff(const repo::Context& ctx, std::string_view base);

}  // namespace zelk::review
