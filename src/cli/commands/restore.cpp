// zelk restore: back to a safety snapshot, keeping the work that is uncommitted now.

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/restore.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"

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

// The banner, then the restore; the work open now is kept under a ref named after this moment
// in nanoseconds. A refusal (an unknown id, work that could not be kept first) is the cross line
// on standard output and status 1.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  process_edge::write_stdout(fmt::format("{} {} {}\n", styled(c, "\x1b[1m", "⏪"),
                                         styled(c, "\x1b[1m", "Going back to snapshot"),
                                         styled(c, "\x1b[33m", record->snapshot_id)));
  const auto since = ctx.process.now().time_since_epoch();
  if (since.count() < 0) return Exit::error("the system clock is set before 1970");
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  auto git = safety_snapshot::RealGit::here();
  auto restored = safety_snapshot::restore(git, record->snapshot_id, std::to_string(nanos));
  if (!restored) return Exit::cross_stdout(restored.error().message);
  std::string out = fmt::format("{} Project restored.\n", styled(c, "\x1b[1m\x1b[32m", "✓"));
  for (const auto& line : safety_snapshot::restored_lines(*restored))
    out += fmt::format("  {} {}\n", styled(c, "\x1b[2m", "↳"), line);
  process_edge::write_stdout(out);
  return Exit::success();
}

}  // namespace zelk::app::cmd::restore
