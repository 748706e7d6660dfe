// zelk plan.

#include "cli/app.hpp"
#include "cli/commands/plan.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::plan {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("plan")
      .about("Plan an architectural objective and decompose into atomic waves")
      .arg(Arg::positional("prompt").required().help("The architectural objective to break down"));
}

Result<Plan> read(const cli::Matches& m) {
  Plan r;
  ZELK_TAKE(r.prompt, reading::text(m, "prompt"));
  return r;
}

// Planning comes first and writes the milestone; the cloud mirror only follows it.
Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::plan
