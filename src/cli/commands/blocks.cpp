// zelk blocks.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::blocks {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("blocks")
      .about("Inspect the local block substrate (S0.3+ spike surface)")
      .sub(cli::Command("list")
          .about("List recent blocks from the local store, newest first")
          .arg(Arg::option("kind").help("Filter to a specific kind (e.g. command, message, proposal)"))
          .arg(Arg::option("limit", Kind::U32).default_value("20").help("Max blocks to show"))
          .arg(Arg::flag("json").help("Output the raw JSON envelopes instead of the digest")))
      .subcommand_required();
}

namespace {

Result<BlocksSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    r.kind = sub->opt_text("kind");
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Blocks> read(const cli::Matches& m) { return reading::with_command<Blocks>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::blocks
