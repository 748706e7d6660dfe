// zelk token-ab.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/token_ab.hpp"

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

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "agent sessions and usage");
}

}  // namespace zelk::app::cmd::token_ab
