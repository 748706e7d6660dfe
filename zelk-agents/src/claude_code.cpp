// Claude Code provider.
#include "zelk_agents/approval.hpp"
#include "zelk_agents/bin_resolve.hpp"
#include "zelk_agents/providers.hpp"

namespace zelk_agents {

// Answers availability and version for simple providers through bin_resolve, and builds the claude
// command line. Model and approval flags come first in every mode. The mode then decides how the
// prompt travels: as an argument after -p, over standard input, or not at all for Pty. Resume is
// honoured in all three modes.
bool SimpleProvider::is_available() const { return bin_resolve::resolve({bin_name()}, lookup_).has_value(); }

// A bare name is run from the lookup's PATH alone, while is_available also searches a few fixed
// directories. An agent can therefore be available and still report no version.
std::optional<std::string> SimpleProvider::version() const { return bin_resolve::probe_version(bin_name(), lookup_); }

namespace claude_code {

ClassifierPrefs ClaudeCode::classifier_prefs() const {
  return {{"refactor", 3}, {"migrate", 3}, {"rewrite", 3},  {"complex logic", 3},
          {"fix bug", 2},  {"debug", 2},   {"architect", 2}};
}

zelk::Result<Invocation> ClaudeCode::build_invocation(const InvokeRequest& request) const {
  Invocation inv;
  inv.program = "claude";
  auto& args = inv.args;
  if (request.model) {
    args.push_back("--model");
    args.push_back(*request.model);
  }
  if (request.approval) {
    for (auto& a : claude_args(*request.approval)) args.push_back(std::move(a));
  }
  switch (request.mode) {
    case InvokeMode::OneShot:
      if (request.resume) {
        args.push_back("--resume");
        args.push_back(*request.resume);
      }
      args.push_back("-p");
      args.push_back(request.steered_prompt(true));
      args.push_back("--allowedTools");
      // The tool names form one argument separated by spaces, not six arguments.
      args.push_back("Bash Edit Write Read Glob Grep");
      break;
    case InvokeMode::Stream:
      if (request.stream_json_input) {
        // The caller writes the prompt to standard input as stream-JSON user messages.
        args.insert(args.end(), {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose"});
      } else {
        args.push_back("-p");
        args.push_back(request.steered_prompt(true));
        args.insert(args.end(), {"--output-format", "stream-json", "--verbose"});
      }
      if (request.resume) {
        args.push_back("--resume");
        args.push_back(*request.resume);
      }
      // Both branches above request stream-json output, so the flag holds whichever way the prompt
      // is delivered.
      inv.stdout_is_stream_json = true;
      break;
    case InvokeMode::Pty:
      if (request.resume) {
        args.push_back("--resume");
        args.push_back(*request.resume);
      }
      break;
  }
  return inv;
}

}  // namespace claude_code
}  // namespace zelk_agents
