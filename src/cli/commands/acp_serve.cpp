// zelk acp-serve.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::acp_serve {

cli::Command declare() {
  return cli::Command("acp-serve")
      .about("Serve Zelk's semantic layer as a Zed ACP agent over stdio")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the Agent Client Protocol");
}

}  // namespace zelk::app::cmd::acp_serve
