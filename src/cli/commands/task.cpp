// zelk task.

#include "cli/app.hpp"
#include "cli/commands/task.hpp"

namespace zelk::app::cmd::task {

cli::Command declare() {
  return cli::Command("task")
      .about("Team task tickets — create, claim, assign, comment, close")
      .help_when_bare()
      .rest();
}

Result<Task> read(const cli::Matches& m) {
  Task r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::task
