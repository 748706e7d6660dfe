// zelk mcp.

#include <cstdio>

#include "cli/app.hpp"
#include "cli/commands/mcp.hpp"
#include "mcp/server.hpp"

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

Exit run(Context&, const cli::Matches&) {
  // The server takes descriptors 0 and 1 over for the protocol; nothing the
  // start-up buffered may reach the stream after it.
  std::fflush(stdout);
  return Exit::status(zelk::mcp::serve_process_stdio(zelk::mcp::context_from_process()));
}

}  // namespace zelk::app::cmd::mcp
