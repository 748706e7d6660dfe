// zelk import.

#include "cli/app.hpp"
#include "cli/commands/import.hpp"

namespace zelk::app::cmd::import {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("import")
      .about("Bring in the agent history that happened before Zelk was installed.\n\n"
             "Reads Claude, Codex, Kimi and OpenCode transcripts for work done in this repo and writes what "
             "was asked into the intent log, so a fresh install shows the team's real history instead of an "
             "empty console. Safe to run again — it resumes where it stopped.")
      .arg(Arg::option("dialect").help(
          "Only this agent — a built-in (claude, codex, kimi, opencode) or any manifest dialect id. `zelk "
          "dialects` lists what this machine has"))
      .arg(Arg::option("since").help("Only work since then: `30d`, `2w`, `6h`, or `2026-01-01`"))
      .arg(Arg::flag("dry_run").help("Report what would be imported and write nothing"))
      .arg(Arg::flag("push").help("Also send the imported rows to the team's cloud"))
      .arg(Arg::flag("json").help("Emit the report as JSON"));
}

Result<Import> read(const cli::Matches& m) {
  Import r;
  r.dialect = m.opt_text("dialect");
  r.since = m.opt_text("since");
  r.dry_run = m.flag("dry_run");
  r.push = m.flag("push");
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the agent history readers");
}

}  // namespace zelk::app::cmd::import
