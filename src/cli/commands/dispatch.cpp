// zelk dispatch.

#include "cli/app.hpp"
#include "cli/commands/dispatch.hpp"

#include <fmt/format.h>

#include "intent/why/history.hpp"
#include "worklog/dispatch/dispatch.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::dispatch {

// Assembles a report through zelk::dispatch::run and writes the result to the process's own
// descriptors. The reader copies the options into a record, and run copies that record into the
// body's Options. The body hands back its output text, error text and status as values, so writing
// them and choosing the final exit happen here.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("dispatch")
      .about("One readable document of what the agents did — to send, not to scroll.\n\n"
             "Pick a window, some repos and a branch, and get the week assembled: what changed at the symbol "
             "level, the intent each agent declared, the prompt the person actually typed, and the goals it "
             "proved. `--markdown` or `--out FILE` gives the shareable form.")
      .arg(Arg::option("since").help("The window: `1d`, `1w`, `30d`, or `2026-01-01`"))
      .arg(Arg::option("repos").help("Comma-separated repository paths; defaults to this one"))
      .arg(Arg::option("branch").help("Branch to read; defaults to the one each repo is on"))
      .arg(Arg::flag("json").help("Emit the whole assembly as JSON"))
      .arg(Arg::flag("markdown").help("Print the shareable markdown instead of the terminal view"))
      .arg(Arg::option("out").help("Write the markdown to a file"));
}

Result<Dispatch> read(const cli::Matches& m) {
  Dispatch r;
  // An option left out stays nullopt, so the defaults named in the help are left for the body to
  // choose.
  r.since = m.opt_text("since");
  r.repos = m.opt_text("repos");
  r.branch = m.opt_text("branch");
  r.json = m.flag("json");
  r.markdown = m.flag("markdown");
  r.out = m.opt_text("out");
  return r;
}

// Agent prompts come from the coding agents' own histories; this build reads
// none, so a change shows a prompt only through what its intent row carries.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::dispatch::Options o;
  o.since = record->since;
  o.repos = record->repos;
  o.branch = record->branch;
  o.json = record->json;
  o.markdown = record->markdown;
  o.out = record->out;
  // Handed to the body by pointer, and looked at afterwards only when ZELK_BENCH_COUNTERS is set.
  zelk::dispatch::Counters counters;
  const auto done = zelk::dispatch::run(o, ctx.process, why::history::no_histories(), ctx.colour_stdout, &counters);
  // The benchmark's view of the symbol cache.
  if (ctx.process.var("ZELK_BENCH_COUNTERS"))
    (void)fs::write_all(2, fmt::format("symbol cache: {} hits, {} parses\n", counters.cache_hits, counters.parses));
  // Output goes first; if that write fails, the command ends with status 1 and the body's own
  // error text and status are dropped.
  if (!done.out.empty() && !fs::write_all(1, done.out)) return Exit::status(1);
  // A failed write to standard error is ignored, so it can't replace the body's status.
  if (!done.err.empty()) (void)fs::write_all(2, done.err);
  return Exit::status(done.status);
}

}  // namespace zelk::app::cmd::dispatch
