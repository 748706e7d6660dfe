// zelk propose-plan.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/propose_plan.hpp"
#include "derudur/approval_bridge/approval_bridge.hpp"

namespace zelk::app::cmd::propose_plan {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("propose-plan")
      .about("(Bridge) Render an interactive PlanCard in zelk-shell so the user can approve / cancel a "
             "multi-step plan before the Derudur fans out subagents. Prints `build` or `cancel` on stdout for "
             "the brain's bash tool to read")
      .arg(Arg::option("json").conflicts_with({"file", "title", "summary"}).help(
          "Full plan as a JSON object: `{ \"title\": \"...\", \"summary\": \"...\", \"todos\": [...] }`. Use "
          "`--json -` to read the envelope from stdin"))
      .arg(Arg::option("file").conflicts_with({"json", "title", "summary"}).help(
          "Path to a file containing the plan JSON envelope. Preferred when the envelope is large — sidesteps "
          "shell quoting / heredoc rejection by AI bash sandboxes that flag brace-with-quote patterns as "
          "expansion obfuscation"))
      .arg(Arg::option("title").help("Short-form: plan title"))
      .arg(Arg::option("summary").help("Short-form: plan summary (one paragraph)"))
      .arg(Arg::option("todos").long_flag("todo").value_name("DESCRIPTION[::AGENT]").list().help(
          "Short-form: a single todo, format `description::agent` (agent optional). Pass `--todo` once per "
          "todo"));
}

// Copies the options as given. Whether a form was chosen at all is not checked here, so all four
// optionals may be empty when the record reaches the bridge.
Result<ProposePlan> read(const cli::Matches& m) {
  ProposePlan r;
  r.json = m.opt_text("json");
  r.file = m.opt_text("file");
  r.title = m.opt_text("title");
  r.summary = m.opt_text("summary");
  r.todos = m.texts("todos");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // A --json value of - goes through unchanged, with std::cin alongside it for the bridge to read.
  const int status = approval_bridge::propose_plan(
      ctx.process, {record->json, record->file, record->title, record->summary, record->todos},
      {std::cin, std::cout, std::cerr});
  // The calling tool reads the answer from standard output, so both streams are flushed before the
  // bridge's status is handed on.
  std::cout.flush();
  std::cerr.flush();
  return Exit::status(status);
}

}  // namespace zelk::app::cmd::propose_plan
