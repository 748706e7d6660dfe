// Cursor provider, and the command line it shares with Kimi.
#include "prompt_agent.hpp"
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents {

// Builds the command line for agents that differ only in program name and resume flag. Pty takes
// resume and model but no prompt, while the other modes pass the prompt after -p and differ only
// in the output format.
Invocation build_prompt_agent_invocation(std::string program, std::string_view resume_flag,
                                         const InvokeRequest& request) {
  Invocation inv;
  inv.program = std::move(program);
  auto& args = inv.args;
  if (request.mode == InvokeMode::Pty) {
    if (request.resume) {
      // A string_view does not convert to std::string implicitly, so push_back would not compile
      // here.
      args.emplace_back(resume_flag);
      args.push_back(*request.resume);
    }
    if (request.model) {
      args.push_back("--model");
      args.push_back(*request.model);
    }
    return inv;
  }
  args.push_back("-p");
  // Plan is the only approval level with an effect, and it works through the prompt text. An unset
  // approval compares unequal and sends the prompt unchanged.
  args.push_back(request.approval == ApprovalPolicy::Plan ? plan_prompt(request.prompt) : request.prompt);
  if (request.mode == InvokeMode::Stream) args.insert(args.end(), {"--output-format", "stream-json"});
  if (request.model) {
    args.push_back("--model");
    args.push_back(*request.model);
  }
  if (request.resume) {
    args.emplace_back(resume_flag);
    args.push_back(*request.resume);
  }
  return inv;
}

namespace cursor {

ClassifierPrefs Cursor::classifier_prefs() const {
  return {{"ui", 2}, {"style", 2}, {"css", 2}, {"component", 2}, {"frontend", 2}, {"tsx", 1}, {"react", 1}};
}

zelk::Result<Invocation> Cursor::build_invocation(const InvokeRequest& request) const {
  return build_prompt_agent_invocation("cursor-agent", "--resume", request);
}

}  // namespace cursor
}  // namespace zelk_agents
