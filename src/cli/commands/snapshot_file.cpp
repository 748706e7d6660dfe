// zelk snapshot-file.

#include <sys/stat.h>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/snapshot_file.hpp"
#include "intent/edit_reason/edit_reason.hpp"
#include "code/snapshot/snapshot.hpp"
#include "cloud/global_sync/global_sync.hpp"
#include "zelk/text.hpp"
#include "zelk/time.hpp"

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

// Each path in order: its reason first (even for a path then skipped), then the copy. A
// missing file is skipped; a failed copy is reported and the rest still run, and any failure
// ends the run with status 2. The copies go to the repository's one store under the path's
// name from its root, so a rewind from anywhere in the checkout finds them.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  const bool with_reason = record->why && !text::trim_ascii(*record->why).empty();
  const std::filesystem::path reason_root = context.root.value_or(context.cwd);
  const snapshot::SnapshotStore store(context, global_sync::snapshot_announcer(context));
  bool failed = false;
  for (const std::string& path : record->paths) {
    const std::filesystem::path full = context.cwd / path;
    if (with_reason) {
      // A reason that cannot be kept does not stop the copy it explains.
      [[maybe_unused]] const auto kept = edit_reason::record(reason_root, full, *record->why, record->session,
                                                             time::epoch_seconds(context.now()));
    }
    struct stat st{};
    if (::stat(full.c_str(), &st) != 0) {
      process_edge::write_stdout(fmt::format("skip:{}\n", path));
      continue;
    }
    auto id = store.snapshot_file_as(path, snapshot::store_key(context, path), record->trigger, record->agent);
    if (id) {
      process_edge::write_stdout(fmt::format("ok:{}:{}\n", path, *id));
    } else {
      failed = true;
      (void)fs::write_all(2, fmt::format("snapshot {} failed: {}\n", path, id.error().message));
    }
  }
  return failed ? Exit::status(2) : Exit::success();
}

}  // namespace zelk::app::cmd::snapshot_file
