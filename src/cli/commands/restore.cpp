// zelk restore.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::restore {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("restore")
      .about("Go back to a saved snapshot, keeping whatever you have open right now")
      .arg(Arg::positional("snapshot_id").required());
}

Result<Restore> read(const cli::Matches& m) {
  Restore r;
  ZELK_TAKE(r.snapshot_id, reading::text(m, "snapshot_id"));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::restore
