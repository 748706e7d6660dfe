// zelk intent-vs-actual.

#include <chrono>
#include <filesystem>
#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/intent_vs_actual.hpp"
#include "cli/commands/reading.hpp"
#include "intent/intent_vs_actual/intent_vs_actual.hpp"
#include "zelk/repo.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::intent_vs_actual {

// Lists recent commits with their intent counts, or scores one commit's stated intent against its
// syntax-tree changes. `run` asks `read` for a record, `read_nested` picks the variant alternative
// from the subcommand name, and that alternative decides which engine call is made and which
// renderer prints the result. The ids declared here are tied to the lookups in `read_nested` by
// their text alone, so renaming one means changing both. A failed read or engine call returns its
// error before `run` prints a result.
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
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "list") {
    List r;
    // The grammar supplies "50" when the option is absent, so a plain `list` walks back 50
    // commits, not the 0 the record starts with.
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
  return unrecognized_subcommand(name);
}

}  // namespace

Result<IntentVsActual> read(const cli::Matches& m) { return reading::with_command<IntentVsActual>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  namespace iva = zelk::intent_vs_actual;
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  // The record holds either a List or a Show, so once this test fails the std::get in the else
  // branch has its alternative. A third subcommand would need a test of its own here.
  if (const auto* list = std::get_if<List>(&record->command)) {
    auto entries = iva::list_commits(context.cwd, static_cast<std::size_t>(list->n));
    if (!entries) return Exit::error(entries.error().message);
    if (list->json) {
      Json arr = Json::array();
      for (const auto& e : *entries) arr.push_back(e.to_json());
      std::cout << zelk::json::dump(arr) << "\n";
    } else {
      // The list renderer is given the time as whole seconds since the epoch, read from the
      // context's clock; the cast drops the fraction, so 12.9 s becomes 12.
      const auto now = std::chrono::duration_cast<std::chrono::seconds>(context.now().time_since_epoch()).count();
      std::cout << iva::render_list(*entries, static_cast<std::int64_t>(now), ctx.colour_stdout);
    }
  } else {
    const auto& show = std::get<Show>(record->command);
    auto report = iva::run(context.cwd, show.sha);
    if (!report) return Exit::error(report.error().message);
    if (show.json) {
      std::cout << zelk::json::dump_pretty(report->to_json()) << "\n";
    } else {
      std::cout << iva::render_report(*report, ctx.colour_stdout);
    }
  }
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::intent_vs_actual
