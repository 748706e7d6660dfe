// zelk agent-card.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/agent_card.hpp"

namespace zelk::app::cmd::agent_card {

// Defines `zelk agent-card`, reads its three optional arguments and passes them to the cloud
// command that shows the card. There are no subcommands, so read fills the record straight from
// the top-level matches, and run gives that record on whole.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("agent-card")
      .about("S2-AC: A2A v1.2 Agent Card discovery. Fetches the unauthenticated "
             "`/.well-known/agent-card.json` from the configured cloud (or from `--cloud <url>`) and renders "
             "the advertised skills, capabilities, and the `/api/v2/a2a/messages` endpoint URL. Useful for: "
             "(a) confirming a new deployment advertises the skills you expect, (b) sanity-checking a "
             "teammate's cloud before sending an A2A message, (c) capturing the card into a fixture without "
             "curl + jq")
      .arg(Arg::option("host").help(
          "Override the Host header sent to the cloud. The cloud derives the advertised endpoint scheme + "
          "base URL from this, so passing e.g. `--host cloud.zelk.dev` returns the card the public deployment "
          "would emit even when hitting a loopback proxy"))
      .arg(Arg::option("cloud").help(
          "Override the cloud base URL (defaults to the configured cloud_url, then ZELK_CLOUD_URL, then "
          "https://cloud.zelk.dev). Unauthenticated — no token required"))
      .arg(Arg::flag("json"));
}

Result<AgentCard> read(const cli::Matches& m) {
  AgentCard r;
  // Both overrides stay empty when not given. The fallback for cloud, from configured address to
  // environment to built-in default, is not resolved in this reader.
  r.host = m.opt_text("host");
  r.cloud = m.opt_text("cloud");
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  // read has no failing step of its own, but it returns a Result like the other commands' readers,
  // so it is tested before use.
  if (!record) return Exit::error(record.error().message);
  return Exit::cross_stderr_or_success(cloud_commands::run_agent_card(ctx.process, *record, {std::cout, std::cin, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::agent_card
