// zelk doctor.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::doctor {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("doctor")
      .about("Diagnose and repair stuck sessions, orphaned data, and other issues")
      .arg(Arg::flag("json").help(
          "Emit a read-only structured JSON report instead of the interactive text output. JSON mode performs "
          "NO repairs (no force-end, no prune, no stale cleanup) — it only reports"));
}

Result<Doctor> read(const cli::Matches& m) {
  Doctor r;
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::doctor
