// zelk import.

#include "cli/app.hpp"
#include "cli/commands/import.hpp"

#include <fmt/format.h>

#include <chrono>
#include <iostream>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "history/import_history/import_history.hpp"
#include "signed/intent_sync/intent_sync.hpp"
#include "history/readers/dialects.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::import {

// Imports past agent transcripts into the intent log and prints a report. run turns the parsed
// flags into import options, resolves the since text to a point in time, attaches a cloud pusher
// only when asked, and then makes a single import call. Failures after the arguments are read go
// through failed, so they keep to the chosen output format.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("import")
      .about("Bring in the agent history that happened before Zelk was installed.\n\n"
             "Reads Claude, Codex, Kimi and OpenCode transcripts for work done in this repo and writes what "
             "was asked into the intent log, so a fresh install shows the team's real history instead of an "
             "empty console. Safe to run again — it resumes where it stopped.")
      .arg(Arg::option("dialect").help(
          "Only this agent — a built-in (claude, codex, kimi, opencode) or any manifest dialect id. `zelk "
          "dialects` lists what this machine has"))
      .arg(Arg::option("since").help("Only work since then: `30d`, `2w`, `6h`, or `2026-01-01`"))
      .arg(Arg::flag("dry_run").help("Report what would be imported and write nothing"))
      .arg(Arg::flag("push").help("Also send the imported rows to the team's cloud"))
      .arg(Arg::flag("json").help("Emit the report as JSON"));
}

Result<Import> read(const cli::Matches& m) {
  Import r;
  r.dialect = m.opt_text("dialect");
  r.since = m.opt_text("since");
  r.dry_run = m.flag("dry_run");
  r.push = m.flag("push");
  r.json = m.flag("json");
  return r;
}

namespace {

// A failure is one message: a document of its own with --json, else the
// "✗" line on standard error.
Exit failed(const Import& r, const std::string& message) {
  // With --json the error goes to standard output as a document, so a script can parse that stream
  // on failure as well; the status of 1 still marks the failure.
  if (!r.json) return Exit::cross_stderr(message);
  Json doc = Json::object();
  doc["error"] = message;
  std::cout << json::dump(doc) << "\n";
  return Exit::status(1);
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const Import& r = *record;
  import_history::Options options;
  options.dialect = r.dialect;
  options.dry_run = r.dry_run;
  // Without a cloud token the pusher does nothing; a failed send is queued in the outbox.
  const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx.process);
  // options keeps only a pointer to this object, so it must live until import_history::run
  // returns. It is built even without --push, and the pointer is then left unset.
  intent_sync::CloudIntentPusher pusher({ctx.process, cfg});
  if (r.push) options.pusher = &pusher;
  if (r.since) {
    // A span such as 30d is counted back from now, so the parser needs the current time in Unix
    // seconds. A clock set before 1970 gives a negative count, which is raised to 0; cast
    // directly, -5 would wrap to 18446744073709551611.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(ctx.process.now().time_since_epoch()).count();
    auto since = import_history::parse_since(*r.since, secs < 0 ? 0 : static_cast<std::uint64_t>(secs));
    // Stops before the import starts, so a mistyped span writes nothing to the log.
    if (!since) return failed(r, since.error().message);
    options.since = *since;
  }
  auto done = import_history::run(ctx.process, history::installed(ctx.process), options);
  if (!done) return failed(r, done.error().message);
  // Returns early so that none of the text lines below mix with the JSON document.
  if (r.json) {
    std::cout << json::dump_pretty(done->to_json(r.dry_run, r.push)) << "\n";
    return Exit::success();
  }
  std::cout << fmt::format("{} {} prompt(s) from {} session(s)\n", r.dry_run ? "Would import" : "Imported",
                           done->prompts, done->sessions);
  // Each dialect in the result gets a line, even with zero prompts, whereas the counts after this
  // loop are printed only when above zero.
  for (const auto& [id, t] : done->by_dialect)
    std::cout << fmt::format("  {}: {} prompt(s) from {} session(s)\n", id, t.prompts, t.sessions);
  if (done->unchanged_sessions > 0)
    std::cout << fmt::format("{} session(s) unchanged since the last import\n", done->unchanged_sessions);
  if (done->outside_since > 0)
    std::cout << fmt::format("{} session(s) older than the span you asked for\n", done->outside_since);
  if (done->pushed > 0) std::cout << fmt::format("{} row(s) sent to the team\n", done->pushed);
  return Exit::success();
}

}  // namespace zelk::app::cmd::import
