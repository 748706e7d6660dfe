// zelk pr.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::pr {

cli::Command declare() {
  return cli::Command("pr")
      .about("Trigger Zelk's AI-synthesized PR reviews (W7)")
      .help_when_bare()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::pr
