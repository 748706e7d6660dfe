// Approval levels as each agent's own command-line words.
#include "zelk_agents/approval.hpp"

namespace zelk_agents {

// Turns an approval level into the flags of each agent's own command line, one function per agent.
// The Claude, Codex and Antigravity providers splice these words into their argument lists, where
// an empty list leaves the agent's own default in force. Cursor has no flag list here: its plan
// level is carried by plan_prompt, which puts the preamble and a blank line before the prompt.
std::string plan_prompt(std::string_view prompt) { return fmt::format("{}\n\n{}", kPlanPreamble, prompt); }

std::vector<std::string> claude_args(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Default:
      return {};
    case ApprovalPolicy::AcceptEdits:
      return {"--permission-mode", "acceptEdits"};
    case ApprovalPolicy::Plan:
      return {"--permission-mode", "plan"};
    case ApprovalPolicy::Bypass:
      return {"--permission-mode", "bypassPermissions"};
  }
  return {};
}

std::vector<std::string> codex_args(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Default:
      return {};
    case ApprovalPolicy::AcceptEdits:
      return {"--sandbox", "workspace-write"};
    case ApprovalPolicy::Plan:
      return {"--sandbox", "read-only"};
    case ApprovalPolicy::Bypass:
      return {"--dangerously-bypass-approvals-and-sandbox"};
  }
  return {};
}

// Default gives nullopt instead of an empty list, so a caller must test the result before using
// the words.
std::optional<std::vector<std::string>> gemini_args(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Default:
      return std::nullopt;
    case ApprovalPolicy::AcceptEdits:
      return std::vector<std::string>{"--approval-mode", "auto_edit"};
    case ApprovalPolicy::Plan:
      return std::vector<std::string>{"--approval-mode", "plan"};
    case ApprovalPolicy::Bypass:
      return std::vector<std::string>{"--approval-mode", "yolo"};
  }
  return std::nullopt;
}

std::vector<std::string> opencode_args(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Default:
    // AcceptEdits adds no flag, so on the command line it cannot be told apart from Default.
    case ApprovalPolicy::AcceptEdits:
      return {};
    case ApprovalPolicy::Plan:
      return {"--agent", "plan"};
    case ApprovalPolicy::Bypass:
      return {"--auto"};
  }
  return {};
}

std::vector<std::string> antigravity_args(ApprovalPolicy policy) {
  switch (policy) {
    case ApprovalPolicy::Default:
      return {};
    case ApprovalPolicy::AcceptEdits:
      return {"--mode", "accept-edits"};
    case ApprovalPolicy::Plan:
      return {"--mode", "plan"};
    case ApprovalPolicy::Bypass:
      return {"--dangerously-skip-permissions"};
  }
  return {};
}

std::vector<std::string> pi_args(ApprovalPolicy policy) {
  // Plan is expressed as a list of permitted tools, passed as one comma-separated argument.
  // AcceptEdits and Bypass add nothing, just like Default.
  if (policy == ApprovalPolicy::Plan) return {"--tools", "read,grep,find,ls"};
  return {};
}

}  // namespace zelk_agents
