// zelk acp-serve.

#include "cli/app.hpp"
#include "cli/commands/acp_serve.hpp"

namespace zelk::app::cmd::acp_serve {

cli::Command declare() {
  return cli::Command("acp-serve")
      .about("Serve Zelk's semantic layer as a Zed ACP agent over stdio");
}

Result<AcpServe> read(const cli::Matches& m) {
  (void)m;
  return AcpServe{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the Agent Client Protocol");
}

}  // namespace zelk::app::cmd::acp_serve
