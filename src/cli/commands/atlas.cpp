// zelk atlas.

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::atlas {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("atlas")
      .about("Build a human-readable directory of every symbol — features, components, atoms, and recurring "
             "patterns — written to .zelk/atlas.json + atlas.md")
      .arg(Arg::flag("ai").help("Layer LLM-polished one-line summaries on top of the structural ones"))
      .arg(Arg::flag("json").help("Emit the JSON registry to stdout instead of the terminal story"))
      .arg(Arg::flag("full").help(
          "Write the complete atlas.md directory; default caps each section and notes what it left out"));
}

Result<Atlas> read(const cli::Matches& m) {
  Atlas r;
  r.ai = m.flag("ai");
  r.json = m.flag("json");
  r.full = m.flag("full");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::atlas
