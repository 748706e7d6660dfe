// zelk history.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::history {

cli::Command declare() {
  return cli::Command("history")
      .about("Semantic history — who changed what function, when, and why")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::history
