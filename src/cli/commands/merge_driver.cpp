// zelk merge-driver.

#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/merge_driver.hpp"
#include "cli/commands/reading.hpp"
#include "work/merge_driver/merge_driver.hpp"

namespace zelk::app::cmd::merge_driver {

// Declares the merge-driver grammar, reads it into a record and copies that record field by field
// into the request of the driver layer. One command covers two uses: git calling it with three
// file versions, and a person calling it to install, uninstall or query the setup. The grammar
// keeps these uses apart, read carries whatever was given, and the driver layer picks the action
// and returns a status number.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kMarkerSizeDefault = std::to_string(7);
  // The three files are required unless one of the setup switches is present: `merge-driver
  // --status` parses with no files, while a bare `merge-driver` is refused. The json flag is tied
  // to status, and the three setup switches exclude one another.
  return cli::Command("merge-driver")
      .about("AST-aware git merge driver (ZELK-44): parallel agents editing DIFFERENT functions in the SAME "
             "file merge cleanly instead of producing textual conflicts. Run `--install` once per clone, then "
             "git invokes the driver automatically for *.rs/*.ts/*.tsx/*.py/*.go. On any doubt (parse "
             "failure, unsupported language) it falls back to `git merge-file` — never worse than stock git")
      .arg(Arg::positional("base", Kind::Path).required_unless({"install", "uninstall", "status"}).help(
          "%O — common-ancestor version (temp file written by git)"))
      .arg(Arg::positional("ours", Kind::Path).required_unless({"install", "uninstall", "status"}).help(
          "%A — current-branch version (temp file); the merged result is written back into this file"))
      .arg(Arg::positional("theirs", Kind::Path).required_unless({"install", "uninstall", "status"}).help(
          "%B — other-branch version (temp file)"))
      .arg(Arg::option("path").help(
          "%P — real repo-relative path of the file being merged; its extension selects the language grammar "
          "(the temp files have none)"))
      .arg(Arg::option("marker_size", Kind::USize).default_value(kMarkerSizeDefault).help(
          "%L — conflict marker length"))
      .arg(Arg::flag("install").conflicts_with({"uninstall"}).help(
          "Configure this repository: writes [merge \"zelk\"] to .git/config and appends "
          "*.rs/*.ts/*.tsx/*.py/*.go patterns to .git/info/attributes (repo-local, not a committed "
          ".gitattributes). Idempotent"))
      .arg(Arg::flag("uninstall").help(
          "Remove the [merge \"zelk\"] config section and the attribute patterns --install added. Idempotent"))
      .arg(Arg::flag("status").conflicts_with({"install", "uninstall"}).help(
          "Report this repository's driver state: [merge \"zelk\"] config line, merge=zelk attribute "
          "patterns, and whether `zelk` resolves on PATH. Read-only; exits 0 whether or not the driver is "
          "installed"))
      .arg(Arg::flag("json").requires_args({"status"}).help(
          "With --status: emit one JSON object instead of the text report"));
}

// The file positionals stay optional in the record because a setup call has none. The rule that a
// merge needs all three is kept by the grammar, not here.
Result<MergeDriver> read(const cli::Matches& m) {
  MergeDriver r;
  r.base = m.opt_text("base");
  r.ours = m.opt_text("ours");
  r.theirs = m.opt_text("theirs");
  r.path = m.opt_text("path");
  // The grammar supplies 7 when the option is absent, so a setup call without files has a marker
  // size too.
  ZELK_TAKE(r.marker_size, reading::u64(m, "marker_size"));
  r.install = m.flag("install");
  r.uninstall = m.flag("uninstall");
  r.status = m.flag("status");
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::merge_driver::Request request;
  request.base = record->base;
  request.ours = record->ours;
  request.theirs = record->theirs;
  request.path = record->path;
  request.marker_size = record->marker_size;
  request.install = record->install;
  request.uninstall = record->uninstall;
  request.status = record->status;
  request.json = record->json;
  // The driver gets both streams with their own colour settings, as stdout and stderr may go to
  // different places.
  const int status =
      zelk::merge_driver::run(ctx.process, request, {std::cout, std::cerr, ctx.colour_stdout, ctx.colour_stderr});
  // Both streams are emptied before the status is turned into an Exit, so reports and error text
  // are out by then.
  std::cout.flush();
  std::cerr.flush();
  // Git reads a merge driver's exit status as the outcome, zero for a clean merge, so a non-zero
  // number has to be carried on.
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::merge_driver
