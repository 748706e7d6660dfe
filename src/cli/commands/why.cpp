// zelk why.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::why {

cli::Command declare() {
  return cli::Command("why")
      .about("Why is this line the way it is? Commit + intent + the prompt someone typed")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::why
