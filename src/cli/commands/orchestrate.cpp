// zelk orchestrate.

#include <iostream>

#include "cli/app.hpp"
#include "orchestrate/orchestrate_records/session_store.hpp"
#include "orchestrate/orchestrate_run/duo.hpp"
#include "orchestrate/orchestrate_run/wave_run.hpp"
#include "zelk_agents/registry.hpp"
#include "cli/commands/orchestrate.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::orchestrate {

// Declares the `orchestrate` verbs, reads the chosen one into a variant, and dispatches on it.
// Status, list, pause and cancel are short calls on the session records that print and return. Run
// and resume go on to the engine with the agent registry and end in one shared tail that prints
// the session or the error. A new verb needs a place in the grammar, the variant, the nested
// reader and the dispatch.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("orchestrate")
      .about("Run multi-agent orchestration (Duo Mode) — Claude Code + Gemini CLI in parallel")
      .sub(cli::Command("run")
          .about("Start a new orchestration session with an objective")
          .arg(Arg::positional("objective").required().help(
              "The objective to accomplish (e.g., \"add user authentication\")"))
          .arg(Arg::option("strategy").short_flag('s').default_value("smart").help(
              "Assignment strategy: smart, round-robin, or manual"))
          .arg(Arg::option("base").short_flag('b').default_value("master").help("Base branch for validation"))
          .arg(Arg::flag("duo").help("Use Duo Mode (parallel multi-agent relay) instead of sequential waves")))
      .sub(cli::Command("status").about("Show status of the active orchestration session"))
      .sub(cli::Command("pause").about("Pause the active orchestration session"))
      .sub(cli::Command("resume")
          .about("Resume a paused orchestration session")
          .arg(Arg::option("base").short_flag('b').default_value("master")))
      .sub(cli::Command("cancel").about("Cancel the active orchestration session"))
      .sub(cli::Command("list").about("List all orchestration sessions"))
      .subcommand_required();
}

namespace {

// Each branch returns a plain struct, which converts to the variant and then to the Result.
Result<OrchestrateSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  // The grammar requires a subcommand; this test keeps the dereferences below valid if matches
  // arrive without one.
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "run") {
    Run r;
    ZELK_TAKE(r.objective, reading::text(*sub, "objective"));
    // Kept as typed, or "smart" by default; it becomes an engine strategy only when the run
    // starts.
    ZELK_TAKE(r.strategy, reading::text(*sub, "strategy"));
    ZELK_TAKE(r.base, reading::text(*sub, "base"));
    r.duo = sub->flag("duo");
    return r;
  }
  if (name == "status") {
    return Status{};
  }
  if (name == "pause") {
    return Pause{};
  }
  if (name == "resume") {
    Resume r;
    // Declared separately from the `base` of `run`, with the same default "master", so a change to
    // one default does not reach the other.
    ZELK_TAKE(r.base, reading::text(*sub, "base"));
    return r;
  }
  if (name == "cancel") {
    return Cancel{};
  }
  if (name == "list") {
    return List{};
  }
  // Reached when a verb is declared in the grammar but has no branch above.
  return unrecognized_subcommand(name);
}

}  // namespace

// Puts the variant into the `command` field of the record, or hands on the error of the nested
// reader.
Result<Orchestrate> read(const cli::Matches& m) { return reading::with_command<Orchestrate>(read_nested(m)); }

// Every verb is a call into the orchestration engine; progress of run and resume goes to
// standard error, the session they end with to standard output.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  namespace rec = zelk::orchestrate_records;
  const repo::Context& process = ctx.process;
  // Shows the first 8 characters: "0123456789ab" prints as "01234567". An id shorter than that is
  // shown whole, as substr stops at the end.
  auto short_id = [](const std::string& id) { return id.substr(0, 8); };
  if (std::holds_alternative<Status>(record->command)) {
    auto summary = rec::get_status_summary(process);
    if (!summary) return Exit::error(summary.error().message);
    std::cout << *summary << "\n";
    return Exit::success();
  }
  if (std::holds_alternative<List>(record->command)) {
    auto all = rec::list_sessions(process);
    if (!all) return Exit::error(all.error().message);
    // An empty list is still a success; the loop below then prints nothing.
    if (all->empty()) std::cout << "No orchestration sessions.\n";
    for (const auto& s : *all) {
      std::cout << short_id(s.id) << "  " << rec::display(s.status) << "  " << s.objective << "\n";
    }
    return Exit::success();
  }
  if (std::holds_alternative<Pause>(record->command)) {
    auto s = rec::pause_session(process);
    if (!s) return Exit::error(s.error().message);
    std::cout << "Paused session " << short_id(s->id) << "\n";
    return Exit::success();
  }
  if (std::holds_alternative<Cancel>(record->command)) {
    auto s = rec::cancel_session(process);
    if (!s) return Exit::error(s.error().message);
    std::cout << "Cancelled session " << short_id(s->id) << "\n";
    return Exit::success();
  }
  // From here on the command is Run or Resume, since the four other alternatives have returned;
  // only these two need the registry.
  auto catalog = zelk_agents::registry(process);
  // Sends out buffered standard output before the engine starts to write progress on the other
  // stream.
  std::cout.flush();
  // Called on the spot, so `done` is initialised directly from whichever engine call applies.
  Result<rec::OrchestrationSession> done = [&] {
    // Must come before the plain Run test, which matches a duo run as well. Duo takes no strategy,
    // so --strategy has no effect on this path.
    if (const auto* r = std::get_if<Run>(&record->command); r && r->duo) {
      return orchestrate_run::run_duo(process, *catalog, r->objective, r->base, std::cerr);
    }
    if (const auto* r = std::get_if<Run>(&record->command)) {
      return orchestrate_run::run(process, *catalog, r->objective, orchestrate_run::strategy_from_option(r->strategy),
                                  r->base, std::cerr);
    }
    // std::get throws on any other alternative, so a verb added to the variant must be handled
    // before this point.
    return orchestrate_run::resume_session(process, *catalog, std::get<Resume>(record->command).base, std::cerr);
  }();
  // Progress is pushed out before the closing line or the error.
  std::cerr.flush();
  if (!done) return Exit::error(done.error().message);
  std::cout << orchestrate_run::session_line(*done) << "\n";
  return Exit::success();
}

}  // namespace zelk::app::cmd::orchestrate
