// zelk handover-cloud.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::handover_cloud {

cli::Command declare() {
  return cli::Command("handover-cloud")
      .about("S2-HCL: cloud handover ledger CLI mirror of zelk_handover_cloud_list / zelk_handover_cloud_push MCP tools. Wraps GET/POST /api/v2/handovers — the cross-machine pickup queue another agent can resume work from. Local `zelk handover <agent>` produces the payload; this surface publishes the summary to a queue another machine can read")
      .sub(cli::Command("list").rest())
      .sub(cli::Command("push").rest())
      .subcommand_required();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::handover_cloud
