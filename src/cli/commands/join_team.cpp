// zelk join-team.

#include "cli/app.hpp"
#include "cli/commands/join_team.hpp"
#include "cli/commands/reading.hpp"

#include <iostream>

#include "cloud/cloud_join/cloud_join.hpp"

namespace zelk::app::cmd::join_team {

// Joins a cloud team by its organisation slug. `run` gets a record from `read`, passes the slug
// and the optional repository name to `cloud_join::join_team` along with the output stream, and
// turns the result into an exit. An omitted repository stays empty, which leaves the default to
// that call.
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

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  return Exit::cross_stdout_or_success(
      cloud_join::join_team(ctx.process, record->org_slug, record->repo, {std::cout, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::join_team
