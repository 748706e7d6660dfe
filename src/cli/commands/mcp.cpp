// zelk mcp.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::mcp {

cli::Command declare() {
  return cli::Command("mcp")
      .about("(Internal) Start MCP server")
      .hidden();
}

Result<Mcp> read(const cli::Matches& m) {
  (void)m;
  return Mcp{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the MCP server");
}

}  // namespace zelk::app::cmd::mcp
