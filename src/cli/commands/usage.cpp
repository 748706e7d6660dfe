// zelk usage.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/usage.hpp"
#include "cloud/cloud_request/cloud_request.hpp"
#include "config/config.hpp"
#include "history/plan_usage/plan_usage.hpp"
#include "zelk/json.hpp"
#include "session/usage_cmd/usage_cmd.hpp"

namespace zelk::app::cmd::usage {

// Reports token usage and cost for a period, and offers budgets, export, a per-developer view, a
// push to the cloud and a plan report. Read turns the parsed values into a Usage record, and run
// copies that into the arguments of usage_cmd::run, which drives the rest. Run also supplies two
// callbacks: one builds the sender for a push, the other produces the plan report in the requested
// form. Both work on run's locals, so they are meant to be called only while usage_cmd::run is
// active.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("usage")
      .about("Track AI token usage, costs, and budgets across all your agent sessions")
      .arg(Arg::positional("period").default_value("today").help(
          "Time period: \"today\", \"week\", \"month\", \"all\" (default: today)"))
      .arg(Arg::flag("json").help("Output raw JSON instead of formatted display"))
      .arg(Arg::flag("project").help("Only show usage for the current project (default: all projects)"))
      .arg(Arg::flag("plan").help(
          "Show Claude Pro/Max plan usage — parses Claude Code transcripts for real token data, peak hours, "
          "per-project quota burn, and burn rate predictions"))
      .arg(Arg::option("budget_daily", Kind::F64).help(
          "Set daily budget cap in USD (e.g. --budget-daily 5.00)"))
      .arg(Arg::option("budget_weekly", Kind::F64).help(
          "Set weekly budget cap in USD (e.g. --budget-weekly 25.00)"))
      .arg(Arg::option("budget_session", Kind::F64).help(
          "Set per-session budget cap in USD (e.g. --budget-session 2.00)"))
      .arg(Arg::option("export").help("Export usage data as CSV to a file (e.g. --export usage.csv)"))
      .arg(Arg::flag("by_dev").help(
          "Break usage down per developer (team view — reads + refreshes the git-shared "
          ".zelk/usage_by_dev.jsonl aggregate)"))
      .arg(Arg::flag("push").help(
          "Send this machine's model spend to the org's cost meter, so the team's per-member totals in the "
          "app and console are real. One row per finished day per model — no prompts, paths or project names. "
          "Safe to re-run: the server deduplicates"))
      .arg(Arg::option("push_days", Kind::U64).help(
          "How many days back `--push` looks (default 14). Only days that have already ended are ever sent"));
}

// Only the period is taken as a value that must be there, and its declared default supplies it
// when the user gives none. The optional fields stay empty when their option is absent.
Result<Usage> read(const cli::Matches& m) {
  Usage r;
  ZELK_TAKE(r.period, reading::text(m, "period"));
  r.json = m.flag("json");
  r.project = m.flag("project");
  r.plan = m.flag("plan");
  // Kept optional so that a budget of 0 can be told apart from no budget given.
  r.budget_daily = m.opt_f64("budget_daily");
  r.budget_weekly = m.opt_f64("budget_weekly");
  r.budget_session = m.opt_f64("budget_session");
  r.export_ = m.opt_text("export");
  r.by_dev = m.flag("by_dev");
  r.push = m.flag("push");
  r.push_days = m.opt_u64("push_days");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const Usage& r = *record;
  // The fields are filled by position, so this order must match that of usage_cmd::Args. The three
  // budgets share a type, and swapping two of them would still compile.
  usage_cmd::Args args{r.period,         r.json,           r.project, r.plan,   r.budget_daily, r.budget_weekly,
                       r.budget_session, r.export_,        r.by_dev,  r.push,   r.push_days};
  const session::SessionDerudur store(ctx.process, static_cast<std::uint32_t>(::getpid()));
  // The push's sender: the cloud address and token, and the shared client.
  auto connect = [&ctx]() -> Result<usage_push::Post> {
    // Settings and credentials are looked up when the callback is called, not when it is made, so
    // a run that never calls it does without them.
    const config::ZelkConfig cfg = config::ConfigDerudur::load(ctx.process);
    auto creds = cloud_request::recall_cloud_creds(ctx.process, cfg);
    // Without credentials the caller gets the error and no sender.
    if (!creds) return std::unexpected(creds.error());
    // The returned sender outlives this callback's locals. It therefore shares ownership of the
    // client and keeps its own copies of the address and token, and repeated posts go through the
    // one client.
    auto client = std::make_shared<cloud_endpoint::CloudClient>(cloud_endpoint::cloud_http_client(cfg, ctx.process));
    const std::string url = creds->base + "/api/v1/billing/usage/tokens";
    return usage_push::Post([client, url, token = creds->token](const usage_push::Json& body) {
      return cloud_request::recall_post(*client, url, token, body);
    });
  };
  // Returns an exit status: 0 when there was something to show or nothing to do, 1 when a JSON
  // document or an export could not be produced.
  auto plan = [&](std::uint64_t window) {
    auto report = plan_usage::build_plan_report(ctx.process, window, r.period);
    if (!report) {
      // Nothing to export; a listing says there is nothing, JSON has no document to give.
      if (r.export_) return 0;
      // The message goes to standard error, so a program reading standard output as JSON does not
      // get plain text in its place, and the status of 1 tells it there is no document.
      if (r.json) {
        std::cerr << "zelk usage: no Claude Code projects folder (~/.claude/projects) to read plan usage from\n";
        return 1;
      }
      std::cout << "  " << (ctx.colour_stdout ? "\x1b[2mℹ\x1b[0m" : "ℹ")
                << " No Claude Code projects folder (~/.claude/projects) — no plan usage to show.\n";
      return 0;
    }
    // Export is tested before JSON, so with both given only the CSV file is written and no JSON is
    // printed.
    if (r.export_) {
      // The condition holds when the write failed; the message then names the file and the cause.
      if (auto w = plan_usage::export_plan_csv(*r.export_, *report); !w) {
        std::cerr << "  " << (ctx.colour_stderr ? "\x1b[31m✗\x1b[0m" : "✗") << " Failed to write " << *r.export_ << ": "
                  << w.error().message << "\n";
        return 1;
      }
      std::cout << "  " << (ctx.colour_stdout ? "\x1b[1;32m✓\x1b[0m" : "✓") << " Exported plan usage to "
                << (ctx.colour_stdout ? "\x1b[36m" + *r.export_ + "\x1b[0m" : *r.export_) << "\n";
      return 0;
    }
    if (r.json) {
      std::cout << json::dump_pretty(plan_usage::plan_report_to_json(*report)) << "\n";
      return 0;
    }
    plan_usage::print_plan_report(std::cout, *report, ctx.colour_stdout);
    return 0;
  };
  // The braces fill the services by position: process, session store, both streams, both colour
  // settings, then the two callbacks.
  const usage_cmd::Outcome done = usage_cmd::run(
      {ctx.process, store, std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr, connect, plan}, args);
  // Flushed before the outcome is looked at, so the report is out ahead of whatever the next lines
  // add.
  std::cout.flush();
  // An outcome marked absent takes precedence over its status and is answered through not_built.
  if (done.absent) return not_built(ctx, *done.absent);
  return Exit::status_if_nonzero(done.status);
}

}  // namespace zelk::app::cmd::usage
