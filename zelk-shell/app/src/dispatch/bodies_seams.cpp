// Three synchronous commands whose arguments the dispatcher reads itself. Their
// work belongs to areas not built in this program yet: once the arguments
// decode they answer that.

#include "dispatch/bodies.hpp"

namespace zelk_shell::dispatch::bodies {

namespace {
Outcome not_built(const Call& call) { return std::unexpected(zelk::Json(not_built_text(call.entry))); }
}  // namespace

Outcome mcp_servers_discover_agents(Call& call) {
  auto root = Args(call).opt_text("repoRoot");
  if (!root) return std::unexpected(root.error());
  return not_built(call);
}

Outcome mcp_servers_import_discovered(Call& call) {
  auto entries = Args(call).list("entries");
  if (!entries) return std::unexpected(entries.error());
  return not_built(call);
}

Outcome integrations_jira_auto_mirror_disable(Call& call) { return not_built(call); }

}  // namespace zelk_shell::dispatch::bodies
