// zelk carryover.

#include <iostream>
#include <sstream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/carryover.hpp"
#include "cli/commands/reading.hpp"
#include "continuity/carryover/command.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::carryover {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kSinceHoursDefault = std::to_string(48);
  return cli::Command("carryover")
      .about("Assemble a cross-agent carryover from Zelk's semantic record (signed intent log, AST "
             "checkpoints, session, working tree) so a *different* brain (claude → gemini → kimi) resumes the "
             "work at the exact point. Shelled by the shell brain-swap (`--json`) and used for portable CLI "
             "handoff (`--inject --agent gemini` writes the target's context file)")
      .arg(Arg::option("repo").default_value(".").help(
          "Repo root to describe. Defaults to the current directory"))
      .arg(Arg::option("mode").default_value("semantic").help(
          "How much conversation rides along: `full` (verbatim tail) or `semantic` (compact Zelk-native "
          "reconstruction, short tail)"))
      .arg(Arg::option("agent").help(
          "The agent being handed to (gemini, kimi, cursor, …). Required for `--inject`; otherwise only sets "
          "the rendered header"))
      .arg(Arg::option("since_hours", Kind::I64).default_value(kSinceHoursDefault).help(
          "Intent-log lookback window in hours (≤0 disables the cutoff)"))
      .arg(Arg::flag("json").help("Emit the carryover as JSON (the shell-bridge IPC contract)"))
      .arg(Arg::flag("inject").help(
          "Write the carryover into the target agent's startup-context file (CLAUDE.md / GEMINI.md / KIMI.md "
          "/ AGENTS.md) inside an idempotent ZELK:RESUME marker section. Requires `--agent`"))
      .arg(Arg::flag("no_redact").help(
          "Skip secret redaction. LOCAL-ONLY escape hatch — only use when the carryover never leaves this "
          "machine (in-app brain-swap). By default credentials, private keys, and public IPs are scrubbed "
          "before the payload is emitted, since it may be handed to an external agent"));
}

Result<Carryover> read(const cli::Matches& m) {
  Carryover r;
  ZELK_TAKE(r.repo, reading::text(m, "repo"));
  ZELK_TAKE(r.mode, reading::text(m, "mode"));
  r.agent = m.opt_text("agent");
  ZELK_TAKE(r.since_hours, reading::i64(m, "since_hours"));
  r.json = m.flag("json");
  r.inject = m.flag("inject");
  r.no_redact = m.flag("no_redact");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::continuity::CarryoverInputs in;
  in.repo = record->repo;
  in.mode = record->mode;
  in.agent = record->agent;
  in.since_hours = record->since_hours;
  in.json = record->json;
  in.inject = record->inject;
  in.keep_raw = record->no_redact;
  std::ostringstream out;  // nothing is printed when it fails
  auto done = zelk::continuity::run_carryover(ctx.process, in, out);
  if (!done) return Exit::error(done.error().message);
  std::cout << out.str();
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::carryover
