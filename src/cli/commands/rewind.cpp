// zelk rewind.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/rewind.hpp"

namespace zelk::app::cmd::rewind {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("rewind")
      .about("Surgically revert a specific function or class to a previous safe state")
      .arg(Arg::positional("identifier").required().help(
          "The name of the function or class to revert (e.g., \"calculate_tax\")"))
      .arg(Arg::positional("file_path").required().help("The file containing the logic block"))
      .arg(Arg::flag("amnesia").help("Wipe the local AI chat history of this hallucination"))
      .arg(Arg::flag("preview").help(
          "Work the whole recovery out and show what would change, without writing anything. The one verb "
          "whose job is undoing a change you did not want should not be the one you have to run blind"))
      .arg(Arg::flag("json").help(
          "Emit the answer as JSON for another surface to draw. Implies the quiet output — a banner in the "
          "middle of a machine's input is a bug"))
      .arg(Arg::flag("undo").help(
          "Put back what the last rewind of this piece displaced, from the safety snapshot that rewind took "
          "before it wrote"));
}

Result<Rewind> read(const cli::Matches& m) {
  Rewind r;
  ZELK_TAKE(r.identifier, reading::text(m, "identifier"));
  ZELK_TAKE(r.file_path, reading::text(m, "file_path"));
  r.amnesia = m.flag("amnesia");
  r.preview = m.flag("preview");
  r.json = m.flag("json");
  r.undo = m.flag("undo");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::rewind
