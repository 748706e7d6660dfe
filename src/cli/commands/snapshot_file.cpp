// zelk snapshot-file.

#include "cli/commands/commands.hpp"

namespace zelk::app::cmd::snapshot_file {

cli::Command declare() {
  return cli::Command("snapshot-file")
      .about("(Internal) Take a durable file-level snapshot. Bucket L1 — used by zelk-shell's Derudur dispatch path to capture each zone file before fan-out so `zelk rewind --task <id>` can revert cleanly. Idempotent on missing files (skipped, exits 0). Prints the snapshot id for each successful snapshot, one per line")
      .hidden()
      .rest();
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::snapshot_file
