// zelk persist-checkpoint.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::persist_checkpoint {

cli::Command declare() {
  return cli::Command("persist-checkpoint")
      .about("(Internal) Persists the checkpoint permanently into the hidden branch")
      .hidden();
}

Result<PersistCheckpoint> read(const cli::Matches& m) {
  (void)m;
  return PersistCheckpoint{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::persist_checkpoint
