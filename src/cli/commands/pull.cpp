// zelk pull.

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/pull.hpp"

#include <iostream>

#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::pull {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("pull")
      .about("Pull teammate changes and apply at function level")
      .arg(Arg::flag("dry_run").help("Show what would change without applying"))
      .arg(Arg::flag("allow_red").help("Include functions their author flagged as a red build"));
}

Result<Pull> read(const cli::Matches& m) {
  Pull r;
  r.dry_run = m.flag("dry_run");
  r.allow_red = m.flag("allow_red");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  fmt::print("{}\n\n", styled(ctx.colour_stdout, "\x1b[1m", "🔄 Zelk Pull"));
  std::fflush(stdout);
  // Every incoming path is admitted by the live client before anything is written (no
  // absolute path, `..`, `.git`, `.zelk` or link).
  auto done = live_cmd::sync_pull(ctx.process, record->dry_run, record->allow_red, {std::cout, std::cerr, ctx.colour_stdout});
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::pull
