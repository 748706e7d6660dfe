// zelk init.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::init {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("init")
      .about("Initialize Zelk in this repository with an interactive setup wizard")
      .arg(Arg::flag("force_baseline").help(
          "Force a baseline scan of the entire project (bypasses intent check)"))
      .arg(Arg::option("agents").value_name("LIST").help(
          "Which agent integrations to wire up, comma separated — the way to answer the wizard's first "
          "question without a terminal. Names match the wizard's list (\"claude code\", \"gemini cli\", …); "
          "`all` takes every one, `none` takes none. Without it a non-interactive run installs no "
          "integrations at all, because a script that never saw the question has not answered it"));
}

Result<Init> read(const cli::Matches& m) {
  Init r;
  r.force_baseline = m.flag("force_baseline");
  r.agents = m.opt_text("agents");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::init
