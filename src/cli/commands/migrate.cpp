// zelk migrate.

#include "cli/app.hpp"
#include "cli/commands/migrate.hpp"

namespace zelk::app::cmd::migrate {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("migrate")
      .about("Bring instructions from other AI IDEs into the shared AGENTS.md every agent reads "
             "(.cursorrules, .cursor/rules/, .windsurfrules, .clinerules, copilot-instructions, GEMINI.md). "
             "Reports by default; `--apply` writes. Source files are never modified")
      .arg(Arg::flag("apply").help(
          "Write the imported instructions into AGENTS.md (default is a read-only report of what would "
          "change)"))
      .arg(Arg::flag("json").help("Machine-readable JSON output"));
}

Result<Migrate> read(const cli::Matches& m) {
  Migrate r;
  r.apply = m.flag("apply");
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent integrations and plugins");
}

}  // namespace zelk::app::cmd::migrate
