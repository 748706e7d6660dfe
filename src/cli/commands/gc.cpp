// zelk gc.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::gc {

cli::Command declare() {
  return cli::Command("gc")
      .about("(Internal) Semantic Compaction: Prune implicit history")
      .hidden();
}

Result<Gc> read(const cli::Matches& m) {
  (void)m;
  return Gc{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::gc
