// zelk goal-trace.

#include "cli/app.hpp"
#include "cli/commands/goal_trace.hpp"
#include "cli/commands/reading.hpp"

#include <iostream>

#include "code/atlas/atlas.hpp"
#include "orchestrate/vuv/provider.hpp"
#include "worklog/goals/trace.hpp"

namespace zelk::app::cmd::goal_trace {

// Checks a stated goal against the code by handing the goal, an optional commit and the output
// mode to the trace module. The reader turns the parsed values into a record, and run sets up the
// model and streams that the trace works with.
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
  // Stays empty when the option is missing, and the trace is then given no commit to anchor to.
  r.at = m.opt_text("at");
  return r;
}

// The decomposition asks the configured provider; its warnings go to
// standard error. Every outcome, a failed proof included, ends with status 0.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Declared before io because io keeps its address: the model has to live until goal_trace
  // returns.
  vuv::ProviderModel model(ctx.process, vuv::ModelRole::Auditor, std::cerr, ctx.colour_stderr);
  const zelk::goals::trace::Io io{ctx.process, std::cout, std::cerr, ctx.colour_stderr, &model};
  zelk::goals::trace::goal_trace(io, record->goal, record->at, record->json);
  // Both streams are flushed here, so the report is out before the exit value is handed back.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status(0);
}

}  // namespace zelk::app::cmd::goal_trace
