// zelk ask.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::ask {

cli::Command declare() {
  return cli::Command("ask")
      .about("Ask this repository why it is the way it is. Answers come from what was actually recorded here — the intent log and the checkpoint notes — ranked so a record naming the file or symbol you asked about always beats one that merely reads like your question")
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::ask
