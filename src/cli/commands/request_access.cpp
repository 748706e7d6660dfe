// zelk request-access.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::request_access {

cli::Command declare() {
  return cli::Command("request-access")
      .about("Whitelist a specific logic node (e.g. Auth headers) for high-entropy secrets")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::request_access
