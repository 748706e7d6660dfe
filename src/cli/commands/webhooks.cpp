// zelk webhooks.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::webhooks {

cli::Command declare() {
  return cli::Command("webhooks")
      .about("S2-WH: webhook configs CLI mirror of the cloud /api/v1/webhooks* endpoints. Operators who don't want to drive the dashboard can list / create / delete / toggle Slack/Discord webhook configs (impact_alert + live_event + presence channels) from the terminal. Org-scoped via the cloud token")
      .sub(cli::Command("list").rest())
      .sub(cli::Command("create").rest())
      .sub(cli::Command("delete").rest())
      .sub(cli::Command("toggle").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::webhooks
