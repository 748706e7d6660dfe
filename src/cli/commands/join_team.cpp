// zelk join-team.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::join_team {

cli::Command declare() {
  return cli::Command("join-team")
      .about("Join a cloud-routed team by org slug (zero-config; requires `zelk connect`)")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::join_team
