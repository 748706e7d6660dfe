// zelk capture-context.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::capture_context {

cli::Command declare() {
  return cli::Command("capture-context")
      .about("(Internal) Extract AST metadata and stage AI chat history")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::capture_context
