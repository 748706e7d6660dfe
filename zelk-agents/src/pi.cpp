// pi provider.
#include "zelk_agents/approval.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents::pi {

ClassifierPrefs Pi::classifier_prefs() const {
  return {{"local model", 2}, {"offline", 2}, {"byok", 1}, {"terminal", 1}};
}

zelk::Result<Invocation> Pi::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "pi";
  auto& args = inv.args;
  if (request.model) {
    args.push_back("--model");
    args.push_back(*request.model);
  }
  if (request.effort) {
    args.push_back("--thinking");
    args.emplace_back(request.fast ? std::string_view("minimal") : to_string(*request.effort));
  }
  if (request.approval) {
    for (auto& a : pi_args(*request.approval)) args.push_back(std::move(a));
  }
  if (request.resume) {
    args.push_back("--session-id");
    args.push_back(*request.resume);
  }
  if (request.mode != InvokeMode::Pty) {
    args.push_back("-p");
    if (request.mode == InvokeMode::Stream) args.insert(args.end(), {"--mode", "json"});
    args.push_back(request.prompt);
  }
  return inv;
}

}  // namespace zelk_agents::pi
