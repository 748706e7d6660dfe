// zelk distill: the dirty working tree into intent-grouped commits; the body reports its own
// failures and gives the status.

#include <string>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/distill.hpp"
#include "cli/commands/reading.hpp"
#include "zelk/repo.hpp"
#include "worklog/distill/distill.hpp"

namespace zelk::app::cmd::distill {

// Sets up and starts the distilling of the working tree into commits. The grammar supplies a
// default for max_groups, the reader turns the values into a record, and run moves them into
// zelk::distill::Options for the body, along with the working directory. The body writes to the
// two streams itself and answers with a status, so only a reading failure becomes an error exit
// here.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kMaxGroupsDefault = std::to_string(8);
  return cli::Command("distill")
      .about("Distill the dirty working tree into clean, intent-grouped semantic commits — WHAT from the AST "
             "diff, WHY from .zelk/intent_log.jsonl")
      .arg(Arg::flag("dry_run").help("Print the plan without committing anything"))
      .arg(Arg::flag("json").help("Emit the plan as stable JSON (plan only — nothing is committed)"))
      .arg(Arg::flag("include_untracked").help("Also distill untracked files (default: tracked changes only)"))
      .arg(Arg::option("max_groups", Kind::USize).default_value(kMaxGroupsDefault).help(
          "Maximum number of commits; overflow merges into the nearest group"));
}

Result<Distill> read(const cli::Matches& m) {
  Distill r;
  r.dry_run = m.flag("dry_run");
  r.json = m.flag("json");
  r.include_untracked = m.flag("include_untracked");
  // Replaces the record's own 0: when the option is left out, the grammar's default makes this 8.
  ZELK_TAKE(r.max_groups, reading::u64(m, "max_groups"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const repo::Context& context = ctx.process;
  // Designated initialisers must follow the order in which Options declares its members, so
  // reordering them there breaks the build here.
  const zelk::distill::Options options{.max_groups = record->max_groups,
                                       .dry_run = record->dry_run,
                                       .json = record->json,
                                       .include_untracked = record->include_untracked};
  const int status = zelk::distill::run(context.cwd, options, std::cout, std::cerr);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::distill
