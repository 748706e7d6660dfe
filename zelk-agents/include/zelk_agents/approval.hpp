#pragma once
// Per-agent command-line words for an approval level.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zelk_agents/provider.hpp"

namespace zelk_agents {

// Agents without approval flags (Cursor, Kimi, declared agents) express
// read-only planning at the head of the prompt.
inline constexpr std::string_view kPlanPreamble =
    "Operate in read-only PLAN mode: investigate and propose a concrete plan, but do NOT modify, create, or "
    "delete any files.";

// The preamble, a blank line, then the prompt.
std::string plan_prompt(std::string_view prompt);

std::vector<std::string> claude_args(ApprovalPolicy policy);
std::vector<std::string> codex_args(ApprovalPolicy policy);
// Absent for Default: Gemini CLI in one-shot mode then asks for "--yolo".
std::optional<std::vector<std::string>> gemini_args(ApprovalPolicy policy);
std::vector<std::string> opencode_args(ApprovalPolicy policy);
std::vector<std::string> antigravity_args(ApprovalPolicy policy);
std::vector<std::string> pi_args(ApprovalPolicy policy);

}  // namespace zelk_agents
