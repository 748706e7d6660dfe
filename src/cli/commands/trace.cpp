// zelk trace.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::trace {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("trace")
      .about("Trace a function — who changed it, every version, with intent")
      .arg(Arg::positional("function").required().help("Function name to trace"));
}

Result<Trace> read(const cli::Matches& m) {
  Trace r;
  ZELK_TAKE(r.function, reading::text(m, "function"));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::trace
