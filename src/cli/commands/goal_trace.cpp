// zelk goal-trace.

#include "cli/app.hpp"
#include "cli/commands/goal_trace.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::goal_trace {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("goal-trace")
      .about("Trace logic paths to verify if the codebase supports a behavioral goal (experimental)")
      .alias("prove")
      .arg(Arg::option("goal").short_flag('g').required().help(
          "The goal to verify (e.g., \"users can log in via Google\")"))
      .arg(Arg::flag("json").help(
          "Emit the proof as structured JSON on stdout (verdict, per-check reasons) instead of the human "
          "report. Backs the desktop Goals surface and any script that wants the verdict without regex"))
      .arg(Arg::option("at").help(
          "Anchor the proof to a specific commit — read the code as it was at that commit (or the nearest "
          "checkpoint around it), not the checked-out branch. Lets a session's goals prove against the code "
          "that session produced even when it lives on a branch that isn't checked out"));
}

Result<GoalTrace> read(const cli::Matches& m) {
  GoalTrace r;
  ZELK_TAKE(r.goal, reading::text(m, "goal"));
  r.json = m.flag("json");
  r.at = m.opt_text("at");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::goal_trace
