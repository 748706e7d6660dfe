// zelk recap.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/recap.hpp"

#include <unistd.h>

#include "intent/why/history.hpp"
#include "worklog/recap/command.hpp"
#include "zelk/fs.hpp"

#include <fmt/format.h>

namespace zelk::app::cmd::recap {

// Declares `zelk recap`, reads its parsed values into a Recap, and runs the recap library with
// them. run() copies the record into zelk::recap::Options, adds what it knows of the terminal, and
// writes the returned text to the standard streams itself. A new option has to be carried through
// each step: declare(), the Recap struct, read() and the copy in run().
cli::Command declare() {
  using cli::Arg;
  return cli::Command("recap")
      .about("What you did, what the team did, and how that is trending.\n\n"
             "A recap is read by somebody coming back — after a weekend, a sprint, a quarter — so it reports "
             "cadence rather than volume: how often work comes back to the same file, how long it takes to "
             "land, and which files you have open that somebody else has changed underneath you.")
      .group(cli::Group{"recap_window", {"day", "week", "month", "ninety"}})
      .arg(Arg::flag("day").help("The last day"))
      .arg(Arg::flag("week").help("The last week (the default)"))
      .arg(Arg::flag("month").help("The last month"))
      .arg(Arg::flag("ninety").long_flag("90").help("The last 90 days"))
      .arg(Arg::option("view").default_value("both").help("Whose work: `you`, `team` or `both`"))
      .arg(Arg::option("agent").help("Only work this agent declared a reason for: claude, codex, gemini…"))
      .arg(Arg::option("repos").help("Comma-separated repository paths; defaults to this one"))
      .arg(Arg::option("branch").help("Branch to read; defaults to the one each repo is on"))
      .arg(Arg::flag("static_").help("Plain, pipeable output: no colour, no relative time"))
      .arg(Arg::flag("json").help("Emit the whole recap as JSON"))
      .arg(Arg::flag("markdown").help("Print the shareable markdown instead of the terminal view"))
      .arg(Arg::option("out").help("Write the markdown to a file"));
}

Result<Recap> read(const cli::Matches& m) {
  Recap r;
  // With no window flag given, all four stay false; the week named as default in the help is not
  // filled in here.
  r.day = m.flag("day");
  r.week = m.flag("week");
  r.month = m.flag("month");
  r.ninety = m.flag("ninety");
  // The one read that can fail: declare() gives "both" as default, so a missing view means the two
  // disagree. The text is not checked against the three accepted words here.
  ZELK_TAKE(r.view, reading::text(m, "view"));
  r.agent = m.opt_text("agent");
  r.repos = m.opt_text("repos");
  r.branch = m.opt_text("branch");
  r.static_ = m.flag("static_");
  r.json = m.flag("json");
  r.markdown = m.flag("markdown");
  r.out = m.opt_text("out");
  return r;
}

// Agent prompts come from the coding agents' own histories; this build reads
// none, so the time from ask to landing counts no commit.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const Recap& r = *record;
  zelk::recap::Options o;
  o.day = r.day;
  o.week = r.week;
  o.month = r.month;
  o.ninety = r.ninety;
  o.view = r.view;
  o.agent = r.agent;
  o.repos = r.repos;
  o.branch = r.branch;
  o.static_ = r.static_;
  o.json = r.json;
  o.markdown = r.markdown;
  o.out = r.out;
  // Two separate facts: whether standard output is a terminal, and whether colour is wanted there.
  const zelk::recap::Terminal term{::isatty(STDOUT_FILENO) == 1, ctx.colour_stdout};
  // Filled by the run through the pointer and printed just when the benchmark variable is set.
  zelk::dispatch::Counters counters;
  const auto done = zelk::recap::run(o, ctx.process, why::history::no_histories(), term, &counters);
  // The benchmark's view of the symbol cache.
  if (ctx.process.var("ZELK_BENCH_COUNTERS"))
    (void)fs::write_all(2, fmt::format("symbol cache: {} hits, {} parses\n", counters.cache_hits, counters.parses));
  // Output goes first, and a failed write returns 1 at once, skipping the error text and replacing
  // the recap's own status. Empty output is not written, so it cannot fail.
  if (!done.out.empty() && !fs::write_all(1, done.out)) return Exit::status(1);
  // A failed write to standard error is ignored, so the recap's status still reaches the caller.
  if (!done.err.empty()) (void)fs::write_all(2, done.err);
  return Exit::status(done.status);
}

}  // namespace zelk::app::cmd::recap
