// zelk goals.

#include <iostream>
#include <type_traits>

#include "cli/app.hpp"
#include "cli/commands/goals.hpp"
#include "cli/commands/reading.hpp"
#include "worklog/goals/verbs.hpp"

namespace zelk::app::cmd::goals {

namespace {

using cli::Arg;

// Turns the verbs of the goals command into typed records and runs the matching function of the
// goals module. The reader picks one record type by verb name and stores it in a variant, and run
// visits that variant to choose the call. Success or failure comes back as one result, which run
// turns into the exit status. A new verb therefore needs a grammar entry, a record type, a reader
// branch and a visit branch.
Arg json_flag() { return Arg::flag("json").help("Output raw JSON"); }
Arg goal_arg() { return Arg::positional("goal").required().help("Goal id (goal_…) or its text"); }

}  // namespace

cli::Command declare() {
  return cli::Command("goals")
      .about("Keep what you build tied to the goal it serves — and prove it in the code")
      .sub(cli::Command("prove")
          .about("Check whether the code actually delivers a goal — and remember the result")
          .arg(Arg::positional("text").required().help(
              "What you're building, in plain words (\"users can sign in via Google\")"))
          .arg(Arg::option("task").help("Optionally tie this goal to a board task (e.g. ZELK-42)"))
          .arg(json_flag()))
      .sub(cli::Command("list").about("List every tracked goal with whether the code backs it up").arg(json_flag()))
      .sub(cli::Command("show").about("Show one goal: what it needs, and what's in place").arg(goal_arg()).arg(json_flag()))
      .sub(cli::Command("why")
          .about("Re-check a goal against the code right now and explain how we know")
          .arg(goal_arg())
          .arg(json_flag()))
      .sub(cli::Command("link")
          .about("Tie an existing goal to a board task")
          .arg(goal_arg())
          .arg(Arg::positional("task").required().help("Board task ref (e.g. ZELK-42)")))
      .sub(cli::Command("add")
          .about("Attach a goal to a task with a plain-language verify plan (no proving)")
          .arg(Arg::positional("text").required().help(
              "What \"done\" looks like, in plain words (\"users can sign in via Google\")"))
          .arg(Arg::option("task").help("Tie this goal to a board task (e.g. ZELK-42)"))
          .arg(Arg::option("check").list().help(
              "A check to verify the goal is met — repeat for each (--check \"…\" --check \"…\")"))
          .arg(json_flag()))
      .subcommand_required();
}

namespace {

// Reads the values of the chosen verb from its own nested matches, while the verb's name comes
// from the outer ones. The names compared here must match those in declare, or a verb that parses
// would end as unrecognized.
Result<GoalsSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // Must precede the dereference below, since sub is null when no verb was given.
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "prove") {
    Prove r;
    ZELK_TAKE(r.text, reading::text(s, "text"));
    r.task = s.opt_text("task");
    r.json = s.flag("json");
    return r;
  }
  if (name == "list") return List{s.flag("json")};
  // Both verbs take the same values, so the goal is read once and only the record type differs.
  // That type later decides which function runs.
  if (name == "show" || name == "why") {
    std::string goal;
    ZELK_TAKE(goal, reading::text(s, "goal"));
    if (name == "show") return Show{goal, s.flag("json")};
    return Why{goal, s.flag("json")};
  }
  if (name == "link") {
    Link r;
    ZELK_TAKE(r.goal, reading::text(s, "goal"));
    ZELK_TAKE(r.task, reading::text(s, "task"));
    return r;
  }
  if (name == "add") {
    Add r;
    ZELK_TAKE(r.text, reading::text(s, "text"));
    r.task = s.opt_text("task");
    // Repeated options gather in one vector: --check a --check b gives two entries, and no --check
    // gives none.
    r.check = s.texts("check");
    r.json = s.flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Goals> read(const cli::Matches& m) { return reading::with_command<Goals>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const zelk::goals::cli::Io io{ctx.process, std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr};
  namespace verbs = zelk::goals::cli;
  // Each branch is chosen at compile time from the record's type, so it may use fields that only
  // that type has. The last else stands for Add: another type added to the variant would land
  // there unless it gets its own branch.
  auto done = std::visit(
      [&](const auto& c) -> Result<void> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, Prove>) return verbs::prove(io, c.text, c.task, c.json);
        else if constexpr (std::is_same_v<T, List>) return verbs::list(io, c.json);
        else if constexpr (std::is_same_v<T, Show>) return verbs::show(io, c.goal, c.json);
        else if constexpr (std::is_same_v<T, Why>) return verbs::why(io, c.goal, c.json);
        else if constexpr (std::is_same_v<T, Link>) return verbs::link(io, c.goal, c.task);
        else return verbs::add(io, c.text, c.task, c.check, c.json);
      },
      record->command);
  // Standard error is flushed first so that warnings already written come before the closing line
  // on standard output when both reach the same terminal.
  std::cerr.flush();
  if (!done) {
    // In text and JSON mode alike the failure is one line on standard output.
    std::cout << (ctx.colour_stdout ? "\x1b[1;31m✗\x1b[0m " : "✗ ") << done.error().message << "\n";
    std::cout.flush();
    return Exit::status(1);
  }
  std::cout.flush();
  return Exit::status(0);
}

}  // namespace zelk::app::cmd::goals
