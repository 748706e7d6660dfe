// zelk resolve.

#include "cli/app.hpp"
#include "cli/commands/resolve.hpp"

namespace zelk::app::cmd::resolve {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("resolve")
      .about("Drain open function-body conflicts (cloud-routed teams)")
      .arg(Arg::flag("list").help("List open conflicts and exit (no prompts)"))
      .arg(Arg::flag("interactive").help("Walk each conflict and prompt for a winner"));
}

Result<Resolve> read(const cli::Matches& m) {
  Resolve r;
  r.list = m.flag("list");
  r.interactive = m.flag("interactive");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::resolve
