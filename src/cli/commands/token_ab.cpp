// zelk token-ab.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/token_ab.hpp"

#include <iostream>

#include "session/token_ab/token_ab.hpp"

namespace zelk::app::cmd::token_ab {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("token-ab")
      .about("(Internal) Token A/B dashboard — p50/p95 measured token/cost deltas by task class and repo size "
             "from a scripts/token-ab.sh raw JSONL")
      .hidden()
      .arg(Arg::option("data").required().help("Raw runs JSONL produced by `scripts/token-ab.sh run`"));
}

Result<TokenAb> read(const cli::Matches& m) {
  TokenAb r;
  ZELK_TAKE(r.data, reading::text(m, "data"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  return Exit::error_or_success(
      zelk::token_ab::run(ctx.process.cwd / record->data, std::cout, std::cerr, ctx.colour_stdout));
}

}  // namespace zelk::app::cmd::token_ab
