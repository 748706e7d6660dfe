// zelk crdt.

#include "cli/app.hpp"
#include "cli/commands/crdt.hpp"
#include "cli/commands/reading.hpp"
#include "live/crdt_daemon/crdt_daemon.hpp"

#include <iostream>

namespace zelk::app::cmd::crdt {

// Declares the crdt command, turns the chosen subcommand into a variant and runs the matching
// daemon call. Status prints directly and has no failure path here, while a pull can fail and
// reports its message.
cli::Command declare() {
  return cli::Command("crdt")
      .about("Inspect CRDT doc state (cloud-routed teams)")
      .sub(cli::Command("status").about("Show cached CRDT cursor state + doc-path mappings"))
      .sub(cli::Command("pull").about("Force-pull latest ops for the current branch"))
      .subcommand_required();
}

namespace {

Result<CrdtAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // Checked before sub_name is used, so a missing subcommand gets its own error.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "status") {
    return Status{};
  }
  if (name == "pull") {
    return Pull{};
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Crdt> read(const cli::Matches& m) { return reading::with_command<Crdt>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (std::holds_alternative<Status>(record->command)) {
    crdt_daemon::print_status(ctx.process, std::cout);
    return Exit::success();
  }
  // Pull is the only alternative left once Status has returned; a third one added to CrdtAction
  // would also land here.
  auto pulled = crdt_daemon::run_pull(ctx.process, std::cout, ctx.colour_stdout);
  if (!pulled) return Exit::cross_stderr(pulled.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::crdt
