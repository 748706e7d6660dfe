// zelk join-team.

#include "cli/app.hpp"
#include "cli/commands/join_team.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::join_team {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("join-team")
      .about("Join a cloud-routed team by org slug (zero-config; requires `zelk connect`)")
      .arg(Arg::positional("org_slug").required().help("Org slug on Zelk Cloud (e.g. \"pelvorn\")"))
      .arg(Arg::option("repo").help("Override the repo full name (default: derived from `git remote origin`)"));
}

Result<JoinTeam> read(const cli::Matches& m) {
  JoinTeam r;
  ZELK_TAKE(r.org_slug, reading::text(m, "org_slug"));
  r.repo = m.opt_text("repo");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::join_team
