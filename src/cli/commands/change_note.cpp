// zelk change-note.

#include "cli/app.hpp"
#include "cli/commands/change_note.hpp"
#include "cli/commands/reading.hpp"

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

Exit run(Context& ctx, const cli::Matches& m) {
  // Without a commit the note is for HEAD (the grammar's default).
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  return not_built(ctx, "change review");
}

}  // namespace zelk::app::cmd::change_note
