// zelk crdt.

#include "cli/app.hpp"
#include "cli/commands/crdt.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::crdt {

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
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  return not_built(ctx, "live sync");
}

}  // namespace zelk::app::cmd::crdt
