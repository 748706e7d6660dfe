// zelk disable.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::disable {

cli::Command declare() {
  return cli::Command("disable")
      .about("Turn off passive capture — removes Zelk's git hooks. Non-destructive: your semantic history "
             "stays in git; run `zelk enable` to resume");
}

Result<Disable> read(const cli::Matches& m) {
  (void)m;
  return Disable{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::disable
