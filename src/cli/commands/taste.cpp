// zelk taste.

#include "cli/app.hpp"
#include "cli/commands/taste.hpp"

namespace zelk::app::cmd::taste {

cli::Command declare() {
  return cli::Command("taste")
      .about("Taste Engine — observe and recall the project's coding patterns (named exports vs default, "
             "error_handling style, indent, etc.)")
      .help_when_bare()
      .rest();
}

Result<Taste> read(const cli::Matches& m) {
  Taste r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "taste and semantic CI");
}

}  // namespace zelk::app::cmd::taste
