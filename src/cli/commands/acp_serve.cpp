// zelk acp-serve.

#include "cli/app.hpp"
#include "cli/commands/acp_serve.hpp"

#include <cstdio>

#include "acp/acp_server/mcp_tools.hpp"
#include "mcp/server.hpp"

namespace zelk::app::cmd::acp_serve {

cli::Command declare() {
  return cli::Command("acp-serve")
      .about("Serve Zelk's semantic layer as a Zed ACP agent over stdio");
}

Result<AcpServe> read(const cli::Matches& m) {
  (void)m;
  return AcpServe{};
}

Exit run(Context&, const cli::Matches&) {
  // The server takes descriptors 0 and 1 over for the frames; nothing the
  // start-up buffered may reach the stream after it.
  std::fflush(stdout);
  // 1 when the frame stream could not be set up: an ACP client sees the
  // agent end instead of a silent success.
  return Exit::status(zelk::acp_server::serve_process(zelk::mcp::context_from_process()));
}

}  // namespace zelk::app::cmd::acp_serve
