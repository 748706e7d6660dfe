// zelk restore: back to a safety snapshot, keeping the work that is uncommitted now.

#include <chrono>
#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/restore.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"
#include "zelk/term.hpp"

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

Exit run(Context&, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // The ref that keeps the work open now is named after this moment, in nanoseconds.
  const auto now = process_edge::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const std::string suffix = std::to_string(nanos < 0 ? 0 : nanos);
  auto git = safety_snapshot::RealGit::here();
  auto restored = safety_snapshot::restore(git, record->snapshot_id, suffix);
  if (!restored) return Exit::error(restored.error());
  std::cout << term::green("✓") << " Project restored.\n";
  for (const auto& line : safety_snapshot::restored_lines(*restored)) {
    std::cout << "  " << term::dim("↳") << " " << line << "\n";
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::restore
