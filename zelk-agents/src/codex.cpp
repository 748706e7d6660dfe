// Codex provider.
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::codex {

// Builds the codex command line. Configuration overrides and approval flags go before the exec
// subcommand, and --json, resume and the prompt go after it. Pty requests leave early with at most
// a resume, so model, effort, approval and prompt have no effect there.
ClassifierPrefs Codex::classifier_prefs() const {
  return {{"test", 2}, {"python", 2}, {"script", 2}, {"type", 1}, {"typing", 1}, {"snippet", 1}};
}

zelk::Result<Invocation> Codex::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "codex";
  auto& args = inv.args;
  if (request.mode == InvokeMode::Pty) {
    if (request.resume) args = {"resume", *request.resume};
    return inv;
  }
  if (request.model) {
    args.push_back("-c");
    args.push_back(fmt::format("model={}", *request.model));
  }
  if (request.effort || request.fast) {
    std::string_view level = "minimal";
    // Fast wins over any effort and keeps minimal. When it is off, the outer condition guarantees
    // that effort holds a value to dereference.
    if (!request.fast) {
      switch (*request.effort) {
        case ReasoningEffort::Low:
          level = "low";
          break;
        case ReasoningEffort::Medium:
          level = "medium";
          break;
        case ReasoningEffort::High:
        case ReasoningEffort::Max:
          level = "high";
          break;
      }
    }
    args.push_back("-c");
    args.push_back(fmt::format("model_reasoning_effort={}", level));
  }
  if (request.approval) {
    for (auto& a : codex_args(*request.approval)) args.push_back(std::move(a));
  }
  args.push_back("exec");
  if (request.mode == InvokeMode::Stream) args.push_back("--json");
  // A resumed stream ends as exec, --json, resume, the session value, then the prompt.
  if (request.resume) {
    args.push_back("resume");
    args.push_back(*request.resume);
  }
  args.push_back(request.prompt);
  return inv;
}

}  // namespace zelk_agents::codex
