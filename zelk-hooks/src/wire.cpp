// The one entry point: wires every agent, each step independent of the others.

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks {

WireReport wire_agents_for_repo(const stdfs::path& root, const zelk::repo::Context& context) {
  WireReport report;
  report.shell_mcp = mcp::ensure_shell_mcp_config(context).has_value();
  report.repo_mcp = mcp::ensure_repo_mcp_json(root, context);
  report.claude = claude::stamp_claude_hooks(root, context);
  report.gemini = gemini::stamp_gemini_extension(context);
  report.codex = codex::stamp_codex_hooks(context);
  report.kimi = kimi::stamp_kimi_hooks(context);
  report.opencode = opencode::stamp_opencode_plugin(context);
  report.pi = pi::stamp_pi_extension(context);
  return report;
}

}  // namespace zelk_hooks
