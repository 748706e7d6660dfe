// zelk audit.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::audit {

cli::Command declare() {
  return cli::Command("audit")
      .about("Audit the Git history for unsanctioned code pushed without AI intent verification");
}

Result<Audit> read(const cli::Matches& m) {
  (void)m;
  return Audit{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::audit
