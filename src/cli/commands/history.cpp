// zelk history.

#include "cli/app.hpp"
#include "cli/commands/history.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::history {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("history")
      .about("Semantic history — who changed what function, when, and why")
      .arg(Arg::option("file").help("Filter to a specific file"))
      .arg(Arg::option("limit", Kind::USize).default_value("20").help("Max entries"));
}

Result<History> read(const cli::Matches& m) {
  History r;
  r.file = m.opt_text("file");
  ZELK_TAKE(r.limit, reading::u64(m, "limit"));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::history
