// zelk handover.

#include "cli/app.hpp"
#include "cli/commands/handover.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::handover {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("handover")
      .about("Generate a dense, token-optimized XML context block to pass to another AI agent")
      .arg(Arg::positional("agent").required().help("The target agent (e.g., \"cursor\", \"aider\")"))
      .arg(Arg::option("derudur_session").value_name("ID").help(
          "Bucket M5 — Derudur session id whose anchored + working chat should be embedded in the handover. "
          "Reads `~/.zelk/derudur-sessions/<id>.json` produced by the shell. When set, the XML carries "
          "`<derudur_continuum>` so the next agent (claude → gemini, gemini → kimi) inherits identical "
          "memory: anchored turns + last K=24 working turns"))
      .arg(Arg::flag("full").help(
          "Emit the full-fidelity payload (200-turn transcript, uncapped derudur continuum). Default is the "
          "compact semantic profile"));
}

Result<Handover> read(const cli::Matches& m) {
  Handover r;
  ZELK_TAKE(r.agent, reading::text(m, "agent"));
  r.derudur_session = m.opt_text("derudur_session");
  r.full = m.flag("full");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::handover
