// zelk intent-contract.

#include "cli/app.hpp"
#include "cli/commands/intent_contract.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "guard/verify_intent/contract_cmd.hpp"

namespace zelk::app::cmd::intent_contract {

// Declares and runs the approve, show and amend steps of an intent contract. read turns the
// matches into one variant alternative, and run passes it to the matching function in
// verify_intent. Those functions print into a memory buffer, and gate_edge::finish then writes the
// captured text and settles the exit status.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("intent-contract")
      .about("The approved intent contract — what an agent is authorised to change, recorded before it "
             "starts. approve / show / amend")
      .sub(cli::Command("approve")
          .about("Record what the agent is authorised to change, before it runs")
          .arg(Arg::option("goal").required().help("The goal in one line, in the requester's own words"))
          .arg(Arg::option("allow").list().help("A symbol the agent may change. Repeatable"))
          .arg(Arg::option("protect").list().help("A symbol that must survive intact. Repeatable"))
          .arg(Arg::option("path").list().help("A path prefix the work is scoped to. Repeatable"))
          .arg(Arg::option("agent").default_value(""))
          .arg(Arg::option("session").default_value(""))
          .arg(Arg::option("worktree").default_value(""))
          .arg(Arg::option("baseline").help("Baseline tree to approve against (defaults to HEAD)"))
          .arg(Arg::flag("no_hook").help("Record the contract but leave the pre-commit gate uninstalled"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("show")
          .about("Print the approved contract")
          .arg(Arg::flag("json")))
      .sub(cli::Command("amend")
          .about("Widen the contract deliberately — the honest alternative to a bypass")
          .arg(Arg::option("approve_removal").list().help("Approve removing this symbol after all. Repeatable"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

// Approve is the contract module's own argument type, so a field renamed there must be followed
// here.
Result<IntentContractSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "approve") {
    Approve r;
    ZELK_TAKE(r.goal, reading::text(*sub, "goal"));
    // Repeatable options are read as lists and can't fail here, unlike the goal, which is
    // required.
    r.allow = sub->texts("allow");
    r.protect = sub->texts("protect");
    r.path = sub->texts("path");
    // agent, session and worktree have declared defaults, so leaving them out is not an error even
    // though they are read like a required text.
    ZELK_TAKE(r.agent, reading::text(*sub, "agent"));
    ZELK_TAKE(r.session, reading::text(*sub, "session"));
    ZELK_TAKE(r.worktree, reading::text(*sub, "worktree"));
    // Has no declared default, so an omitted baseline stays distinct from a given one.
    r.baseline = sub->opt_text("baseline");
    r.no_hook = sub->flag("no_hook");
    r.json = sub->flag("json");
    return r;
  }
  if (name == "show") {
    Show r;
    r.json = sub->flag("json");
    return r;
  }
  if (name == "amend") {
    Amend r;
    r.approve_removal = sub->texts("approve_removal");
    r.json = sub->flag("json");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<IntentContract> read(const cli::Matches& m) { return reading::with_command<IntentContract>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  // Gathers the working directory, git's index path and the colour settings once, so the command
  // body and finish work from the same values.
  const auto inv = gate_edge::invocation(ctx);
  // Output is held back until the body is done, so finish can write standard output first and a
  // failure message after it.
  std::ostringstream out, err;
  // Starts as a failure, so an alternative that gets no branch below exits with 1 instead of
  // passing as success.
  Result<int> status = 1;
  if (const auto* a = std::get_if<Approve>(&args->command)) {
    // The program path and the current time are passed in as values; the path falls back to plain
    // "zelk" when the system link can't be read.
    status = zelk::verify_intent::run_approve(inv, *a, gate_edge::program_path(), std::chrono::system_clock::now(),
                                              out);
  } else if (const auto* s = std::get_if<Show>(&args->command)) {
    status = zelk::verify_intent::run_show(inv, s->json, out);
  } else if (const auto* am = std::get_if<Amend>(&args->command)) {
    status = zelk::verify_intent::run_amend(inv, am->approve_removal, am->json, out);
  }
  // A status that holds an error adds its message to standard error and exits with 1; otherwise
  // the number the body returned is used.
  return gate_edge::finish(out, err, status, inv);
}

}  // namespace zelk::app::cmd::intent_contract
