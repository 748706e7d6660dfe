// zelk outbox.

#include "cli/app.hpp"
#include "cli/commands/outbox.hpp"

namespace zelk::app::cmd::outbox {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("outbox")
      .about("Show payloads parked locally after failed cloud transports; --flush retries them now")
      .arg(Arg::flag("flush").help(
          "Drain the queue against the cloud now; exits non-zero if entries still fail"));
}

Result<Outbox> read(const cli::Matches& m) {
  Outbox r;
  r.flush = m.flag("flush");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::outbox
