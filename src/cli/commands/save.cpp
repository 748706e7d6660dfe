// zelk save.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::save {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("save")
      .about("Save your work — snapshot + intent + git commit + auto-push to team (one command)")
      .arg(Arg::positional("message").required().help("What you changed and why (commit message + intent)"))
      .arg(Arg::flag("no_git").help("Skip git commit (snapshot + push to team only)"));
}

Result<Save> read(const cli::Matches& m) {
  Save r;
  ZELK_TAKE(r.message, reading::text(m, "message"));
  r.no_git = m.flag("no_git");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::save
