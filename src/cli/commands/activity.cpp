// zelk activity.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/activity.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::activity {

// Defines `zelk activity` with its tail and emit subcommands, reads the chosen one into a record
// and gives it to activity_feed. The ids set here are looked up again in read_nested. run stops on
// a reading error and otherwise passes the record and standard output on.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("activity")
      .about("Team activity feed — recent events emitted by the engine and tools")
      .sub(cli::Command("tail")
          .about("Show recent activity (newest first)")
          .arg(Arg::option("n", Kind::USize).short_flag('n').default_value("30").help(
              "Number of events to show"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("emit")
          .about("Manually emit an activity event (used by hooks / agents)")
          .arg(Arg::positional("verb").required().help("Verb (e.g. \"snapshot\", \"intent\", \"review\")"))
          .arg(Arg::positional("target").required().help("Target (task id, file path, etc)"))
          .arg(Arg::option("summary").short_flag('s').help("Optional summary"))
          .arg(Arg::option("actor").help("Override actor"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

// Returns a Tail or an Emit as the shared ActivitySubcommands type, or an error when neither fits.
Result<ActivitySubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "tail") {
    Tail r;
    // Needs no test for absence: without `-n` the grammar's default "30" is what gets read as a
    // number.
    ZELK_TAKE(r.n, reading::u64(*sub, "n"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "emit") {
    Emit r;
    ZELK_TAKE(r.verb, reading::text(*sub, "verb"));
    ZELK_TAKE(r.target, reading::text(*sub, "target"));
    // Left empty when not given; an actor is an override, so its absence must stay visible.
    r.summary = sub->opt_text("summary");
    r.actor = sub->opt_text("actor");
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Activity> read(const cli::Matches& m) { return reading::with_command<Activity>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto done = activity_feed::handle_activity_command(ctx.process, record->command, std::cout, ctx.colour_stdout);
  // Flushed before done is examined, so output printed ahead of a failure still appears first.
  std::cout.flush();
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::activity
