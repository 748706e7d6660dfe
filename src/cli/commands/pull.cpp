// zelk pull.

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/pull.hpp"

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
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  fmt::print("{}\n\n", styled(ctx.colour_stdout, "\x1b[1m", "🔄 Zelk Pull"));
  // Fetching teammates' functions is the live-sync client's; when it lands, every incoming
  // `file_path` passes peer_path::inside_work_tree before the apply step writes it.
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::pull
