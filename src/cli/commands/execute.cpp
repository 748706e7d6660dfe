// zelk execute.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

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
