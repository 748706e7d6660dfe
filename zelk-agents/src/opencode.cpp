// OpenCode provider.
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::opencode {

std::vector<std::string> common_args(const InvokeRequest& request) {
  std::vector<std::string> args;
  if (request.model) {
    args.push_back("-m");
    args.push_back(*request.model);
  }
  if (request.effort) {
    args.push_back("--variant");
    args.emplace_back(request.fast ? std::string_view("minimal") : to_string(*request.effort));
  }
  if (request.approval) {
    for (auto& a : opencode_args(*request.approval)) args.push_back(std::move(a));
  }
  return args;
}

ClassifierPrefs OpenCode::classifier_prefs() const {
  return {{"research", 2}, {"explore", 2}, {"review", 1}, {"implement", 1}, {"refactor", 1}, {"test", 1}};
}

zelk::Result<Invocation> OpenCode::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "opencode";
  auto& args = inv.args;
  if (request.mode == InvokeMode::Pty) {
    args = common_args(request);
    if (request.resume) {
      args.push_back("-s");
      args.push_back(*request.resume);
    }
    return inv;
  }
  args = {"run", "--print-logs", "--log-level", "ERROR"};
  for (auto& a : common_args(request)) args.push_back(std::move(a));
  if (request.mode == InvokeMode::Stream) args.insert(args.end(), {"--format", "json"});
  if (request.resume) {
    args.push_back("-s");
    args.push_back(*request.resume);
  }
  args.push_back(request.prompt);
  return inv;
}

}  // namespace zelk_agents::opencode
