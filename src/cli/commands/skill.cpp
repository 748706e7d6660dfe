// zelk skill.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::skill {

cli::Command declare() {
  return cli::Command("skill")
      .about("Cross-project agent-skill ledger. `record` writes one outcome row (5 signals × 4 taxonomy lenses) to the cloud; `stats` returns aggregated per-provider rows used for auto-routing. See zelk-cloud/migrations/029_agent_skill_outcomes.sql")
      .sub(cli::Command("record").rest())
      .sub(cli::Command("stats").rest())
      .sub(cli::Command("suggest").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::skill
