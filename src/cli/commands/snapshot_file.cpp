// zelk snapshot-file.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/snapshot_file.hpp"

namespace zelk::app::cmd::snapshot_file {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("snapshot-file")
      .about("(Internal) Take a durable file-level snapshot. Bucket L1 — used by zelk-shell's Derudur "
             "dispatch path to capture each zone file before fan-out so `zelk rewind --task <id>` can revert "
             "cleanly. Idempotent on missing files (skipped, exits 0). Prints the snapshot id for each "
             "successful snapshot, one per line")
      .hidden()
      .arg(Arg::positional("paths").list().required().help(
          "Path(s) to snapshot. Multiple paths process sequentially; missing files emit `skip:<path>` and "
          "don't fail the run"))
      .arg(Arg::option("trigger").default_value("manual").help(
          "Trigger label baked into the snapshot record. Default `manual`. Common values: "
          "`pre_dispatch_guard`, `pre_rewind`, `mcp_pre_edit`, `merge_conflict`"))
      .arg(Arg::option("agent").default_value("zelk-cli").help(
          "Agent id baked into the snapshot record. Default `zelk-cli`. Derudur dispatch uses "
          "`derudur-<sid>#<task_id>`"))
      .arg(Arg::option("why").help(
          "One short line on why these files are being changed.\n\n"
          "Claimed by the intent row the post-tool-use hook writes for each of them, so an agent driving Zelk "
          "from a shell records its reasoning per file the same way the MCP `zelk_snapshot` tool does."))
      .arg(Arg::option("session").help("Session the reason belongs to, when the caller knows it"));
}

Result<SnapshotFile> read(const cli::Matches& m) {
  SnapshotFile r;
  r.paths = m.texts("paths");
  ZELK_TAKE(r.trigger, reading::text(m, "trigger"));
  ZELK_TAKE(r.agent, reading::text(m, "agent"));
  r.why = m.opt_text("why");
  r.session = m.opt_text("session");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::snapshot_file
