// zelk skills.

#include "cli/app.hpp"
#include "cli/commands/skills.hpp"

namespace zelk::app::cmd::skills {

cli::Command declare() {
  return cli::Command("skills")
      .about("Portable SKILL.md bundles (plural — distinct from `skill`, the routing ledger). Package Zelk's "
             "capabilities as installable skill files any agent (Claude Code / Codex / Gemini / Cursor) can "
             "discover and shell to. `list` shows the seed set; `emit` renders SKILL.md files to a directory; "
             "`install <agent>` drops them into that agent's skills directory")
      .help_when_bare()
      .rest();
}

Result<Skills> read(const cli::Matches& m) {
  Skills r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent integrations and plugins");
}

}  // namespace zelk::app::cmd::skills
