// zelk live.

#include "cli/app.hpp"
#include "cli/commands/live.hpp"

namespace zelk::app::cmd::live {

cli::Command declare() {
  return cli::Command("live")
      .about("Real-time collaborative code awareness — see what your team is changing at the function level")
      .help_when_bare()
      .rest();
}

Result<Live> read(const cli::Matches& m) {
  Live r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::live
