// zelk repo-id: the nested set (init, show) is read here from the words after the command, then
// handed to the repository identity body.

#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/repo_id.hpp"
#include "cli/commands/nested_words.hpp"
#include "meta/repo_id/repo_id.hpp"

namespace zelk::app::cmd::repo_id {

namespace {

// Handles creating and showing the repository identity by parsing the words after `repo-id` and
// passing one filled RepoIdCommand to run_repo_id. declare() collects the words, nested()
// describes the verbs and flags, and run() joins the two. Output is buffered and printed before
// the result is turned into an exit.
constexpr std::string_view kAbout =
    "Zelk-native repo identity — mint a stable, self-signed UUID for this repo (written to "
    "`.zelk/repo.json`) so its cloud identity is anchored to Zelk, not the GitHub name. Survives "
    "renames, org moves, mirrors, and forge-less self-hosting. init / show";

// A verb is required, and init and show are the only two, which lets run() tell them apart with a
// single comparison.
cli::Command nested() {
  using cli::Arg;
  return cli::Command("repo-id")
      .about(std::string(kAbout))
      .sub(cli::Command("init")
               .about("Mint this repo's Zelk-native identity and write it to `.zelk/repo.json`. Idempotent: an "
                      "already-initialized, verifying repo is left untouched unless `--force` re-mints a fresh UUID")
               .arg(Arg::flag("force").help("Re-mint a brand-new UUID even if a valid manifest already exists. "
                                            "Changes the repo's room_id — the team must re-pull the new file"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("show").about("Show and verify this repo's Zelk-native identity").arg(Arg::flag("json")))
      .subcommand_required();
}

}  // namespace

cli::Command declare() {
  return cli::Command("repo-id").about(std::string(kAbout)).help_when_bare().rest();
}

// Takes the words over unchanged; verbs and flags are checked against nested() in run().
Result<RepoId> read(const cli::Matches& m) {
  RepoId r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto parsed = nested_words::parse(ctx, m, nested());
  if (!parsed) return parsed.error();
  const cli::Matches& g = parsed->command();
  const cli::Matches& s = parsed->verb();
  using zelk::meta::repo_id::RepoIdCommand;
  RepoIdCommand c;
  c.kind = g.sub_name() == "init" ? RepoIdCommand::Kind::init : RepoIdCommand::Kind::show;
  // The kind is tested first because show does not declare `--force`; the flag is queried only for
  // init, and show gets false.
  c.force = c.kind == RepoIdCommand::Kind::init && s.flag("force");
  // Both verbs declare `--json`, so this needs no such guard.
  c.json = s.flag("json");
  std::ostringstream out;
  term::Paint paint{ctx.colour_stdout};
  auto done = zelk::meta::repo_id::run_repo_id(ctx.process, c, out, paint);
  // Written before the result is examined, so output produced ahead of a failure is still shown.
  process_edge::write_stdout(out.str());
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::repo_id
