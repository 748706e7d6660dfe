// zelk handover.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/handover.hpp"
#include "cli/commands/reading.hpp"
#include "cloud/global_sync/global_sync.hpp"
#include "config/config.hpp"
#include "continuity/handover/handover.hpp"
#include "guard/staged_index/staged_index.hpp"

namespace zelk::app::cmd::handover {

// Builds the handover block for another agent and prints it, with an optional copy sent to the
// cloud. The record is read and the repository opened before anything else, and a failure in
// either ends the command with its message. The configuration then decides whether a publishing
// callback is passed along to run_handover, which does the main work.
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

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  auto opened = zelk::open_repo(context.cwd, context.var("GIT_INDEX_FILE"), ctx.colour_stderr);
  // Only the success of opening matters here: run_handover gets the context, not the opened
  // repository.
  if (!opened) return Exit::error(opened.error().message);
  // The cloud copy goes when sync is on and a token is stored (best effort, silent).
  zelk::handover::Publish publish;
  // Both conditions must hold, otherwise publish stays as it was constructed, with no callback
  // set.
  if (const auto cfg = zelk::config::ConfigDerudur::load(context); cfg.sync_enabled && cfg.cloud_api_token) {
    // Captures context and record by reference, so it may be called only while run is still
    // active.
    publish = [&](const std::optional<std::string>& session, std::string_view block, std::int32_t tokens) {
      // A stream without a buffer discards whatever is written to it, which keeps the upload's
      // messages off the terminal.
      std::ostream nowhere(nullptr);
      zelk::global_sync::push_handover({context, nowhere, false}, session, record->agent, block, tokens);
    };
  }
  zelk::handover::run_handover(context, {record->agent, record->derudur_session, record->full, publish},
                               static_cast<std::uint32_t>(::getpid()), {std::cout, std::cerr, ctx.colour_stdout});
  std::cout.flush();
  std::cerr.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::handover
