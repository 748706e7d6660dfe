// zelk intent-vs-actual.

#include <fmt/format.h>

#include "cli/commands/commands.hpp"
#include "cli/commands/records.hpp"

namespace zelk::app::cmd::intent_vs_actual {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("intent-vs-actual")
      .about("Intent Inspector — compare a commit's stated intent against its actual AST delta. Powers the "
             "IntentInspector pane in zelk-shell")
      .sub(cli::Command("list")
          .about("List recent commits with their commit-time intent counts (cheap)")
          .arg(Arg::option("n", Kind::USize).short_flag('n').default_value("50").help(
              "How many commits to walk back (default 50)"))
          .arg(Arg::flag("json")))
      .sub(cli::Command("show")
          .about("Score a single commit — full AST diff + intent alignment")
          .arg(Arg::positional("sha").required().help(
              "Anything `git revparse` understands: full sha, short sha, HEAD, HEAD~1, branch name"))
          .arg(Arg::flag("json")))
      .subcommand_required();
}

namespace {

Result<IntentVsActualSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return fail("a subcommand is required but one was not provided");
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    ZELK_TAKE(r.n, reading::u64(*sub, "n"));
    r.json = sub->flag("json");
    return r;
  }
  if (name == "show") {
    Show r;
    ZELK_TAKE(r.sha, reading::text(*sub, "sha"));
    r.json = sub->flag("json");
    return r;
  }
  return fail(fmt::format("the subcommand '{}' wasn't recognized", name));
}

}  // namespace

Result<IntentVsActual> read(const cli::Matches& m) {
  IntentVsActual r;
  ZELK_TAKE(r.command, read_nested(m));
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::intent_vs_actual
