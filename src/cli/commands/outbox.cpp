// zelk outbox.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/outbox.hpp"
#include "signed/outbox_cmd/outbox_cmd.hpp"

namespace zelk::app::cmd::outbox {

// Shows the parked payloads or, with --flush, retries them. The flag travels through the record to
// outbox_cmd::run, which writes to standard output and yields the status.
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

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const outbox_cmd::Outcome done = outbox_cmd::run({ctx.process, std::cout, ctx.colour_stdout}, record->flush);
  std::cout.flush();
  // The status is passed through, which lets entries that still fail show in the exit code.
  return Exit::status_if_nonzero(done.status);
}

}  // namespace zelk::app::cmd::outbox
