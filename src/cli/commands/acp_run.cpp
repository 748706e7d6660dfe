// zelk acp-run.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::acp_run {

cli::Command declare() {
  return cli::Command("acp-run")
      .about("Run an external agent (claude, gemini, ...) over the Zed ACP protocol")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the Agent Client Protocol");
}

}  // namespace zelk::app::cmd::acp_run
