// zelk plugin.

#include "cli/app.hpp"
#include "cli/commands/plugin.hpp"

namespace zelk::app::cmd::plugin {

cli::Command declare() {
  return cli::Command("plugin")
      .about("Plugin marketplace — list / enable / disable installed plugins, skills, and MCP servers under "
             "`~/.zelk/plugins/`. Mirrors the shell's Plugins panel and shares the same `.state.json` file")
      .help_when_bare()
      .rest();
}

Result<Plugin> read(const cli::Matches& m) {
  Plugin r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent integrations and plugins");
}

}  // namespace zelk::app::cmd::plugin
