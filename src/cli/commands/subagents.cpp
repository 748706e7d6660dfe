// zelk subagents: the Task-tool workers of a session. Run from hooks, so it never fails; until
// the agent history readers are built it says so on standard error.

#include <cstdio>

#include "cli/app.hpp"

namespace zelk::app::cmd::subagents {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("subagents")
      .about("What ran inside a session: every Task-tool worker the agent spawned.\n\n"
             "Claude Code keeps a worker's transcript beside the session's, in a `<session-id>/subagents/` "
             "directory, with a sidecar naming what kind of worker it was and what its parent asked it for. Nothing "
             "read that until now, which is why a worker's edits arrived in the console anonymous — filed under "
             "the session, with no way to tell which worker did them.")
      .arg(Arg::option("session").help("The session the workers belong to. Only used for `--push`"))
      .arg(Arg::option("transcript", cli::Kind::Path).required().help(
          "The session's own transcript. Its sub-agent directory is the sibling this reads"))
      .arg(Arg::flag("json").help("Print the runs as JSON instead of a table"))
      .arg(Arg::flag("push").help(
          "Also tell the cloud about each run, so the console can show the chain of command rather than a flat "
          "list of edits"));
}

// Reading the runs comes first: the table, and only after it the check of `--push` and the
// reports, so until the readers exist nothing past them runs.
Exit run(Context& ctx, const cli::Matches&) {
  std::fprintf(stderr, "zelk %.*s: the agent history readers are not built yet\n",
               static_cast<int>(ctx.command.size()), ctx.command.data());
  return Exit::success();
}

}  // namespace zelk::app::cmd::subagents
