// zelk snapshot.

#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/snapshot.hpp"
#include "worklog/safety_snapshot/safety_snapshot.hpp"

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

// The banner first (the description is shown there and stored nowhere), then the snapshot
// named after this second. A refusal is the cross line on standard output and status 1, so a
// script that snapshots before something risky can tell it has nothing to come back to.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  process_edge::write_stdout(fmt::format("{} {} {}\n", styled(c, "\x1b[1m", "📸"),
                                         styled(c, "\x1b[1m\x1b[36m", "Saving a snapshot of the whole project..."),
                                         styled(c, "\x1b[3m\x1b[2m", record->description)));
  const auto since = ctx.process.now().time_since_epoch();
  if (since.count() < 0) return Exit::error("the system clock is set before 1970");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  auto git = safety_snapshot::RealGit::here();
  auto taken = safety_snapshot::take(git, std::to_string(seconds), static_cast<long>(::getpid()));
  if (!taken) return Exit::cross_stdout("No snapshot was taken: " + taken.error().message);
  std::string out = fmt::format("{} Snapshot saved.\n", styled(c, "\x1b[1m\x1b[32m", "✓"));
  for (const auto& line : safety_snapshot::taken_lines(*taken))
    out += fmt::format("  {} {}\n", styled(c, "\x1b[2m", "↳"), line);
  process_edge::write_stdout(out);
  return Exit::success();
}

}  // namespace zelk::app::cmd::snapshot
