// zelk log-intent: one intent row, fire-and-forget. Every outcome ends with status 0; what went
// wrong is told on standard error only.

#include <iostream>
#include <optional>
#include <sstream>

#include "cli/app.hpp"
#include "config/config.hpp"
#include "intent/intent_logging/logging.hpp"
#include "zelk/repo.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::log_intent {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("log-intent")
      .about("Append a single intent row to `.zelk/intent_log.jsonl` (fire-and-forget; called by the "
             "on-post-tool-use hook to capture autonomous agent work)")
      .arg(Arg::positional("text").required().help("What was changed and why (the intent text)"))
      .arg(Arg::option("file").help("File the intent is about (optional)"))
      .arg(Arg::option("tool").help("Tool that produced the change, e.g. \"Edit\" (optional)"))
      .arg(Arg::option("session").help("Originating session id (optional)"))
      .arg(Arg::option("source").help("Source of the intent (default: \"hook_auto\")"))
      .arg(Arg::option("intent_type").long_flag("type").help("Canonical intent type, e.g. \"BugFix\" (optional)"))
      .arg(Arg::option("writes").list().help(
          "Every repo-relative path this reason is about. Repeat the flag or pass a comma-separated list.\n\n"
          "`--file` names one file; this names the set, which is what a commit-shaped reason actually covers. It "
          "is what the console's per-file \"why did this change\" band reads, and what lets one sentence written "
          "about a change answer for every file that change touched instead of for none of them."))
      .arg(Arg::option("subagent_id").help(
          "The sub-agent that made the change, when one did.\n\n"
          "Claude Code hands a hook `agent_id` only when the tool call came from inside a Task-tool worker. "
          "Passing it here is what stops a worker's edits reading as the parent's: the row still belongs to the "
          "session, but it says which worker inside it did the work."))
      .arg(Arg::option("subagent_type").help("What kind of worker it was — Claude's `agent_type`"))
      // The desktop intent watch names its agent here; preferred to ZELK_AGENT, kept out of the help.
      .arg(Arg::option("agent").hidden());
}

Exit run(Context& ctx, const cli::Matches& m) {
  zelk::intent_logging::LogIntentArgs args;
  args.intent = m.text("text");
  args.file = m.opt_text("file");
  args.tool = m.opt_text("tool");
  args.session = m.opt_text("session");
  args.source = m.opt_text("source");
  args.type = m.opt_text("intent_type");
  args.writes = m.texts("writes");
  args.subagent_id = m.opt_text("subagent_id");
  args.subagent_type = m.opt_text("subagent_type");
  // The process's own context, or a changed copy of it: a caller that names itself stands for
  // the agent of the row, and no directory means the current one.
  const auto agent = m.opt_text("agent");
  const bool named = agent && !agent->empty();
  std::optional<repo::Context> changed;
  if (named || ctx.process.cwd.empty()) {
    changed = ctx.process;
    if (changed->cwd.empty()) changed->cwd = ".";
    if (named) changed->env["ZELK_AGENT"] = *agent;
  }
  const repo::Context& context = changed ? *changed : ctx.process;
  std::ostringstream err;
  // The row goes on to the cloud service when signed in (best effort).
  // The start-up's reading when the file still holds it, else the file's.
  std::optional<zelk::config::ZelkConfig> read;
  const zelk::config::ZelkConfig& config =
      ctx.startup_config ? *ctx.startup_config : read.emplace(zelk::config::ConfigDerudur::load(context));
  intent_sync::CloudIntentPusher pusher({context, config});
  intent_seams::IntentServices services;
  services.pusher = &pusher;
  (void)zelk::intent_logging::log_intent(args, context, err, services);
  std::fflush(stdout);
  const std::string text = err.str();
  if (!text.empty()) (void)fs::write_all(2, text);
  return Exit::success();
}

}  // namespace zelk::app::cmd::log_intent
