// zelk transcript-sync: pushes a session's conversation to the cloud console; run from a hook,
// so it never fails: what happened is told only under --verbose.

#include <fmt/format.h>

#include <cstdio>

#include "cli/app.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "history/subagents/subagents.hpp"
#include "session/transcript_sync/transcript_sync.hpp"

namespace zelk::app::cmd::transcript_sync {

// Sends the new turns of one transcript, and on request those of the sub-agent transcripts beside
// it, to the cloud console. The options declared here are looked up again by the same names in
// run, so a renamed option has to change in both places. Run builds the cloud settings and an
// optional attribution, syncs the named transcript, then sweeps the workers when --subagents is
// given. One reporting lambda carries the messages to standard error and stays silent without
// --verbose. Every path through run ends in success, so the hook that started it sees no failing
// status from here.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("transcript-sync")
      .about("Push a terminal session's conversation to the cloud console.\n\n"
             "The post-tool-use hook already tells the console *what* a session changed; this tells it what was "
             "*asked*. Claude Code hands its Stop hook a `transcript_path`, and this reads the new bytes of that "
             "file and posts the user/assistant turns to the same `session_messages` endpoint the desktop app "
             "writes to — so a terminal session and an app session read the same way in the console.\n\n"
             "Forward-only on first sight: a transcript can be gigabytes, and turning sync on must not upload a "
             "year of history. `--backfill` reaches into the tail once. `ZELK_NO_TRANSCRIPT_SYNC=1` turns it off "
             "entirely.")
      .arg(Arg::option("session").required().help(
          "The session the turns belong to — the id the agent CLI knows itself by, and the `external_id` of the "
          "console's session row"))
      .arg(Arg::option("transcript", Kind::Path).required().help("The JSONL transcript to read"))
      .arg(Arg::flag("backfill").help(
          "On first sight of this transcript, also send the tail of what is already in it instead of only "
          "starting from here"))
      .arg(Arg::flag("verbose").help(
          "Report what happened. Off by default because this runs from a hook, where anything printed lands in "
          "the person's terminal"))
      .arg(Arg::option("agent_id").help(
          "The sub-agent whose transcript this is. Claude Code hands its SubagentStop hook an `agent_id`; passing "
          "it here files the turns under that worker instead of under the session as a whole, and keeps its read "
          "mark separate from the session's"))
      .arg(Arg::option("agent_type").help(
          "What kind of worker it was — Claude's `agent_type` (`Explore`, `general-purpose`, `fork`, …). Only "
          "read when `--agent-id` is given"))
      .arg(Arg::option("description").help(
          "The three-or-so words its parent wrote when it spawned the worker. Only read when `--agent-id` is "
          "given"))
      .arg(Arg::flag("subagents").help(
          "Also sweep every sub-agent transcript beside this session's, each attributed from its own sidecar. "
          "Catches workers that finished before the SubagentStop hook existed, and workers whose stop hook never "
          "ran"));
}

// The order is settings, attribution, the named transcript, then the sweep. A failed sync becomes
// a message and not an exit status.
Exit run(Context& ctx, const cli::Matches& m) {
  const bool verbose = m.flag("verbose");
  // The command name is printed with an explicit length because it is held as a pointer and a
  // size, and printf needs that length as an int. The capture by reference is fine as long as the
  // lambda is used only inside this call.
  auto say = [&](const std::string& line) {
    if (verbose) std::fprintf(stderr, "zelk %.*s: %s\n", static_cast<int>(ctx.command.size()), ctx.command.data(),
                              line.c_str());
  };
  // The cloud settings are read only when the sync is switched on.
  zelk::transcript_sync::Cloud cloud;
  // The variable is tested for presence, not for its value, so setting it to 0 counts the same as
  // setting it to 1. When it is set, cloud keeps its default-constructed value and is still passed
  // to the calls below.
  if (!ctx.process.var("ZELK_NO_TRANSCRIPT_SYNC")) {
    const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx.process);
    cloud = {cloud_endpoint::origin_or_public(ctx.process, cfg.cloud_url),
             cloud_endpoint::token(ctx.process, cfg.cloud_api_token)};
  }
  // Both options are declared as required, so they are read here without a fallback.
  const std::string session = m.text("session");
  const std::string transcript = m.text("transcript");
  std::optional<zelk::transcript_sync::Attribution> attribution;
  // The agent id decides whether there is an attribution at all. Without it the type and
  // description are not looked at; with it, either one that is missing becomes an empty string.
  if (auto id = m.opt_text("agent_id"))
    attribution = zelk::transcript_sync::Attribution{*id, m.opt_text("agent_type").value_or(""),
                                               m.opt_text("description").value_or("")};
  // The session's own transcript, and with --subagents every worker's beside it.
  auto sweep = [&] {
    // The check sits inside the lambda so that both places that call it can do so without a
    // condition.
    if (!m.flag("subagents")) return;
    // Joining with the working directory makes a relative path absolute and leaves an absolute one
    // alone: from /repo, t.jsonl becomes /repo/t.jsonl, while /tmp/t.jsonl stays as it is.
    const auto swept = zelk::subagents::sync_subagents(ctx.process, cloud, session, ctx.process.cwd / transcript,
                                                       m.flag("backfill"));
    say(fmt::format("sub-agents: {} turn(s) read, {} sent, {} left for the next call", swept.turns_read,
                    swept.turns_sent, swept.turns_deferred));
  };
  // The attribution is empty for a session's own transcript and filled for a single worker's.
  auto done = zelk::transcript_sync::sync_as(ctx.process, cloud, session, ctx.process.cwd / transcript,
                                             m.flag("backfill"), attribution);
  // A failure on the named transcript must not keep the workers' turns back, so the sweep still
  // runs before the early return.
  if (!done) {
    say(done.error().message);
    sweep();
    return Exit::success();
  }
  // A primed result means this call only set the starting point, so that is reported in place of
  // the turn counts.
  if (done->primed) {
    say("first sight of this transcript: later turns will be sent from here");
  } else {
    say(fmt::format("{} turn(s) read, {} sent, {} left for the next call", done->turns_read, done->turns_sent,
                    done->turns_deferred));
  }
  sweep();
  return Exit::success();
}

}  // namespace zelk::app::cmd::transcript_sync
