// zelk execute.

#include "cli/app.hpp"
#include "cli/commands/execute.hpp"

namespace zelk::app::cmd::execute {

cli::Command declare() {
  return cli::Command("execute")
      .about("Execute the currently planned milestone in atomic, AST-verified waves");
}

Result<Execute> read(const cli::Matches& m) {
  (void)m;
  return Execute{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent orchestration");
}

}  // namespace zelk::app::cmd::execute
