// zelk memory-cloud.

#include "cli/app.hpp"
#include "cli/commands/memory_cloud.hpp"

namespace zelk::app::cmd::memory_cloud {

cli::Command declare() {
  return cli::Command("memory-cloud")
      .about("S2-MCL: cloud project_memory store CLI mirror of zelk_memory_cloud_list / "
             "zelk_memory_cloud_push MCP tools. Wraps GET/POST /api/v2/memory — the org-wide durable memory "
             "for design decisions, conventions, gotchas. Sibling to the per-machine `zelk_memory_*` MCP "
             "tools (which read/write a local memory file); this surface is the team-shared counterpart")
      .help_when_bare()
      .rest();
}

Result<MemoryCloud> read(const cli::Matches& m) {
  MemoryCloud r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "project memory");
}

}  // namespace zelk::app::cmd::memory_cloud
