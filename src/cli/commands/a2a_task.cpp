// zelk a2a-task.

#include "cli/app.hpp"
#include "cli/commands/a2a_task.hpp"

namespace zelk::app::cmd::a2a_task {

cli::Command declare() {
  return cli::Command("a2a-task")
      .about("S2-AT: A2A v1.2 task lifecycle CLI mirror of zelk_a2a_task_create / get / list / patch MCP "
             "tools. Wraps POST/GET/PATCH /api/v2/a2a/tasks for fire-and-poll work (cross-repo refactor, "
             "multi-step review) where the one-shot `/a2a/messages` endpoint is not enough. Lifecycle states "
             "per A2A v1.2 §4: submitted | working | input-required | completed | failed | canceled | "
             "rejected | auth-required. Terminal states are sticky cloud-side")
      .help_when_bare()
      .rest();
}

Result<A2aTask> read(const cli::Matches& m) {
  A2aTask r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "the cloud account and sync");
}

}  // namespace zelk::app::cmd::a2a_task
