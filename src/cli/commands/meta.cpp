// zelk meta: the nested set (push, pull, log, verify) is read here from the words after the
// command, then handed to the notes layer.

#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/meta.hpp"
#include "cli/commands/nested_words.hpp"
#include "cli/commands/process_edge.hpp"
#include "meta/meta_refs/meta_refs.hpp"

namespace zelk::app::cmd::meta {

namespace {

// Runs the four verbs that move, show and check intent notes. Parsing happens in two stages:
// declare accepts the words after `meta` unparsed, and run parses them against the grammar from
// nested. The chosen verb then fills one MetaCommand, which the notes layer executes into a buffer
// that is written to stdout at the end. This text is shared by both grammars so that their help
// agrees.
constexpr std::string_view kAbout =
    "Meaning plane over the wire — mirror the intent log onto standard git notes "
    "(refs/notes/zelk-intent) so WHO/WHY round-trips through any git host alongside the code. push / "
    "pull / log";

cli::Command nested() {
  using cli::Arg;
  using cli::Kind;
  // Defaults live in the grammar: a bare `meta push` yields the remote "origin" and no range, and
  // a bare `meta log` yields a limit of 20. A verb is mandatory, which run relies on when it reads
  // the verb's matches.
  return cli::Command("meta")
      .about(std::string(kAbout))
      .sub(cli::Command("push")
               .about("Attach intent-log rows to their commits as notes under refs/notes/zelk-intent, then push "
                      "the ref to the remote")
               .arg(Arg::option("remote").value_name("REMOTE").default_value("origin")
                        .help("Remote to push the notes ref to"))
               .arg(Arg::option("range").value_name("RANGE")
                        .help("Rev range to (re)note, e.g. `main..HEAD` or a single rev. Default: every commit on "
                              "HEAD with no zelk-intent note yet"))
               .arg(Arg::flag("no_push").help("Write/merge notes locally but skip the network push"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("pull")
               .about("Fetch the remote's zelk-intent notes and union-merge them into the local ref. Never "
                      "overwrites — merge is a union of lines")
               .arg(Arg::option("remote").value_name("REMOTE").default_value("origin")
                        .help("Remote to fetch the notes ref from"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("log")
               .about("Show WHO/WHY per commit: walk HEAD and render each commit that carries an zelk-intent note")
               .arg(Arg::option("limit", Kind::U64).value_name("LIMIT").default_value("20")
                        .help("Maximum number of noted commits to show"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("verify")
               .about("Audit the meaning + proof planes offline: per commit, does it carry intent, is it proven, "
                      "and does its proof note bind to the right commit? Pure local — no server, no network")
               .arg(Arg::option("range").value_name("RANGE")
                        .help("Rev range to verify, e.g. `main..HEAD`. Default: HEAD (capped)"))
               .arg(Arg::flag("strict").help("Fail (non-zero exit) if any commit in range lacks a proof note"))
               .arg(Arg::flag("json")))
      .subcommand_required();
}

}  // namespace

// rest() leaves verbs and options as plain words for the second stage, so a new verb is added in
// nested, not here.
cli::Command declare() {
  return cli::Command("meta").about(std::string(kAbout)).help_when_bare().rest();
}

// Keeps the words under "args" as they came; they are split into verb and options by the nested
// parse in run.
Result<Meta> read(const cli::Matches& m) {
  Meta r;
  r.args = m.texts("args");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto parsed = nested_words::parse(ctx, m, nested());
  // The nested parser has already written its help or error text, so its Exit is returned without
  // another message.
  if (!parsed) return parsed.error();
  // These references point into parsed, which also owns the grammar behind them, so it must stay
  // alive until the command is filled.
  const cli::Matches& g = parsed->command();
  const cli::Matches& s = parsed->verb();
  const std::string& verb = g.sub_name();
  zelk::meta::MetaCommand c;
  // Each of the four verbs declares json, so it can be read before the verb is known. The other
  // options are read in the branch of a verb that declares them.
  c.json = s.flag("json");
  if (verb == "push") {
    c.kind = zelk::meta::MetaCommand::Kind::push;
    c.remote = s.text("remote");
    c.range = s.opt_text("range");
    c.no_push = s.flag("no_push");
  } else if (verb == "pull") {
    c.kind = zelk::meta::MetaCommand::Kind::pull;
    c.remote = s.text("remote");
  } else if (verb == "log") {
    c.kind = zelk::meta::MetaCommand::Kind::log;
    c.limit = s.u64("limit");
  } else {
    // The last branch needs no name test, because the nested grammar admits just four verbs. A
    // fifth one needs its own branch above, or it would run as verify.
    c.kind = zelk::meta::MetaCommand::Kind::verify;
    c.range = s.opt_text("range");
    c.strict = s.flag("strict");
  }
  std::ostringstream out;
  term::Paint paint{ctx.colour_stdout};
  auto done = zelk::meta::run_meta(ctx.process, c, out, paint);
  // The buffer is written before the result is turned into an Exit, so text produced ahead of a
  // failure is still shown.
  process_edge::write_stdout(out.str());
  return Exit::error_or_success(done);
}

}  // namespace zelk::app::cmd::meta
