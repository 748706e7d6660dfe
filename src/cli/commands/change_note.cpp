// zelk change-note.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/change_note.hpp"
#include "cli/commands/reading.hpp"
#include "pr/change_note/change_note.hpp"
#include "zelk/json.hpp"

namespace zelk::app::cmd::change_note {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("change-note")
      .about("Change Notes — per-file \"what / why / where it affects\" for a commit, derived from the AST "
             "diff + reverse call graph. No AI tokens. Powers the per-file change cards in zelk-shell's "
             "Changes view")
      .arg(Arg::positional("sha").default_value("HEAD").help(
          "Anything `git revparse` understands: full sha, short sha, HEAD, HEAD~1, branch name. Defaults to "
          "HEAD"))
      .arg(Arg::flag("json"));
}

Result<ChangeNote> read(const cli::Matches& m) {
  ChangeNote r;
  ZELK_TAKE(r.sha, reading::text(m, "sha"));
  r.json = m.flag("json");
  return r;
}

// The repository is the one at the working directory.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  auto report = zelk::change_note::run(ctx.process, record->sha);
  if (!report) return Exit::error(report.error().message);
  if (record->json) std::cout << report->to_json().dump(2) << "\n";
  else std::cout << zelk::change_note::render_text(*report, ctx.colour_stdout);
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::change_note
