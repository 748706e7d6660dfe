// The one entry point: wires every agent, each step independent of the others.

#include "zelk_hooks/hooks.hpp"

namespace zelk_hooks {

WireReport wire_agents_for_repo(const stdfs::path& root) {
  WireReport report;
  report.shell_mcp = mcp::ensure_shell_mcp_config().has_value();
  report.repo_mcp = mcp::ensure_repo_mcp_json(root);
  report.claude = claude::stamp_claude_hooks(root);
  report.gemini = gemini::stamp_gemini_extension();
  report.codex = codex::stamp_codex_hooks();
  report.kimi = kimi::stamp_kimi_hooks();
  report.opencode = opencode::stamp_opencode_plugin();
  report.pi = pi::stamp_pi_extension();
  return report;
}

}  // namespace zelk_hooks
