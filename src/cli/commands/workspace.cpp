// zelk workspace.

#include "cli/app.hpp"
#include "cli/commands/workspace.hpp"

namespace zelk::app::cmd::workspace {

cli::Command declare() {
  return cli::Command("workspace")
      .about("Cloud workspaces for agents — create one on a repo (with the intent that asked for it), prompt "
             "it, read replies, sleep or archive it. Auth: `ZELK_API_KEY`, else the signed-in token. Every "
             "verb takes `--json`")
      .help_when_bare()
      .rest();
}

Result<Workspace> read(const cli::Matches& m) {
  Workspace r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::workspace
