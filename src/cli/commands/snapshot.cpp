// zelk snapshot.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/snapshot.hpp"

namespace zelk::app::cmd::snapshot {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("snapshot")
      .about("Save the whole project — commits and open edits — so you can come back to it")
      .arg(Arg::positional("description").required());
}

Result<Snapshot> read(const cli::Matches& m) {
  Snapshot r;
  ZELK_TAKE(r.description, reading::text(m, "description"));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::snapshot
