// zelk refs: the nested set (sign, verify, quorum, push, pull) is read here from the words after
// the command, then handed to the endorsement layer.

#include <sstream>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/refs.hpp"
#include "cli/commands/nested_words.hpp"
#include "meta/refs_quorum/refs_quorum.hpp"
#include "meta/refs_sign/refs_sign.hpp"

namespace zelk::app::cmd::refs {

namespace {

// Turns the words after `refs` into one request for either the endorsement code or the quorum
// code. The command is described twice: declare() gives an outer shell that collects the words,
// and nested() gives the full tree that run() parses them against. run() then copies the matched
// options into a RefsCommand or a QuorumCommand, depending on the verb and on `--quorum`. Both
// routes write into a string buffer, which is printed before the result becomes an exit status.
constexpr std::string_view kAbout =
    "Signed canonical refs — endorse a branch tip with your repo-local Ed25519 identity and verify "
    "endorsements cryptographically, carried as standard git notes (refs/notes/zelk-sigs). sign / "
    "verify / push / pull";

// The id used for lookup is "ref_name" while the user types `--ref`, so run() must ask for
// "ref_name". Sharing this helper keeps that id the same for sign, verify and quorum verify.
cli::Arg ref_arg(const char* help) { return cli::Arg::option("ref_name").long_flag("ref").value_name("REF_NAME").help(help); }

// The ids given here are the keys run() looks up by string, so a rename has to be made in both
// places. subcommand_required() on the quorum level matters too: run() dereferences the matches
// below `quorum` without testing that they exist.
cli::Command nested() {
  using cli::Arg;
  using cli::Kind;
  const char* ref_help_verify = "Ref to verify (short or full name). Default: current branch";
  return cli::Command("refs")
      .about(std::string(kAbout))
      .sub(cli::Command("sign")
               .about("Endorse a ref's current tip with your repo-local Ed25519 identity. The endorsement lands as "
                      "a line in the refs/notes/zelk-sigs note on the tip commit. Default ref: the current branch")
               .arg(ref_arg("Ref to endorse (short or full name). Default: current branch")))
      .sub(cli::Command("verify")
               .about("Verify every endorsement of a ref at its CURRENT tip. Exits 0 only when at least one "
                      "signature is cryptographically VALID")
               .arg(ref_arg(ref_help_verify))
               .arg(Arg::flag("json"))
               .arg(Arg::flag("quorum").help("Additionally require the delegate quorum from .zelk/quorum.json "
                                             "(k-of-n maintainer endorsements) to be met")))
      .sub(cli::Command("quorum")
               .about("Delegate quorum for canonical refs — who owns main. A signed, chained policy names the "
                      "maintainers and the k-of-n threshold their endorsements must meet")
               .sub(cli::Command("init")
                        .about("Create the genesis delegate policy. Your repo identity becomes a delegate "
                               "automatically; add peers with --delegate")
                        .arg(Arg::option("threshold", Kind::USize).value_name("THRESHOLD").required()
                                 .help("How many delegate endorsements a canonical ref needs"))
                        .arg(Arg::option("delegates").long_flag("delegate").value_name("DELEGATES").list()
                                 .help("Extra delegate as NAME=<pubkey> (the base64url verifying key `zelk identity` "
                                       "prints on the peer's machine). Repeatable")))
               .sub(cli::Command("show").about("Show and verify the policy chain").arg(Arg::flag("json")))
               .sub(cli::Command("rotate")
                        .about("Propose a NEW policy (rotate delegates / change threshold). Needs co-signatures "
                               "from the OLD quorum before it becomes active — the other delegates run `zelk refs "
                               "quorum endorse`")
                        .arg(Arg::option("threshold", Kind::USize).value_name("THRESHOLD").required())
                        .arg(Arg::option("delegates").long_flag("delegate").value_name("DELEGATES").list()
                                 .help("Delegate of the NEW policy as NAME=<pubkey>. Repeatable"))
                        .arg(Arg::flag("keep").help("Carry the currently active delegate set into the new policy "
                                                    "(on top of any --delegate additions)")))
               .sub(cli::Command("endorse")
                        .about("Co-sign the pending policy proposal with your repo identity")
                        .arg(Arg::flag("json")))
               .sub(cli::Command("verify")
                        .about("Verify a ref against the active policy (same as `zelk refs verify --quorum`)")
                        .arg(ref_arg(ref_help_verify))
                        .arg(Arg::flag("json")))
               .subcommand_required())
      .sub(cli::Command("push")
               .about("Push refs/notes/zelk-sigs to the remote")
               .arg(Arg::option("remote").value_name("REMOTE").default_value("origin"))
               .arg(Arg::flag("json")))
      .sub(cli::Command("pull")
               .about("Fetch the remote's zelk-sigs notes and union-merge them into the local ref. Never "
                      "overwrites — merge is a union of endorsements")
               .arg(Arg::option("remote").value_name("REMOTE").default_value("origin"))
               .arg(Arg::flag("json")))
      .subcommand_required();
}

}  // namespace

// Options such as `--quorum` are not declared at this level; they travel among the collected words
// and get their meaning from nested().
cli::Command declare() {
  return cli::Command("refs").about(std::string(kAbout)).help_when_bare().rest();
}

// Copies the words in the order typed and checks none of them, so an unknown verb is not reported
// from here.
Result<Refs> read(const cli::Matches& m) {
  Refs r;
  r.args = m.texts("args");
  return r;
}

// Parses the nested words, picks the quorum or the endorsement route, and fills only the fields
// that the chosen verb declares.
Exit run(Context& ctx, const cli::Matches& m) {
  auto parsed = nested_words::parse(ctx, m, nested());
  // The error side already carries the exit to use, so it is passed on without being wrapped in a
  // new message.
  if (!parsed) return parsed.error();
  // g holds the matches of `refs` itself and s those of the verb below it. For `refs sign --ref
  // main`, the verb name comes from g and the ref name from s.
  const cli::Matches& g = parsed->command();
  const cli::Matches& s = parsed->verb();
  const std::string& verb = g.sub_name();
  using zelk::meta::refs_sign::RefsCommand;
  RefsCommand c;
  std::ostringstream out;
  term::Paint paint{ctx.colour_stdout};
  // The order of the tests matters: "quorum" is declared as a flag only on verify, so it is
  // queried only once the verb is known to be verify.
  if (verb == "quorum" || (verb == "verify" && s.flag("quorum"))) {
    using zelk::meta::refs_quorum::QuorumCommand;
    QuorumCommand q;
    // Two spellings meet here. `refs quorum verify --ref main` takes the verb and options from one
    // level further down, while `refs verify --quorum --ref main` uses the verb and options
    // already at hand. Both end with qverb "verify" and a qs that declares ref_name and json.
    const std::string& qverb = verb == "quorum" ? s.sub_name() : verb;
    const cli::Matches& qs = verb == "quorum" ? *s.sub() : s;
    if (qverb == "init" || qverb == "rotate") {
      q.kind = qverb == "init" ? QuorumCommand::Kind::init : QuorumCommand::Kind::rotate;
      // nested() marks the threshold as required for init and rotate, so there is no absent case
      // here. It is not compared with the number of delegates at this point.
      q.threshold = qs.u64("threshold");
      q.delegates = qs.texts("delegates");
      // Only rotate declares `--keep`; for init the field keeps its default.
      if (qverb == "rotate") q.keep = qs.flag("keep");
    } else {
      // Verify is the fallback rather than a tested name. A new quorum verb added to nested()
      // would run as verify until it gets its own case here.
      q.kind = qverb == "show"      ? QuorumCommand::Kind::show
               : qverb == "endorse" ? QuorumCommand::Kind::endorse
                                    : QuorumCommand::Kind::verify;
      q.json = qs.flag("json");
      // An optional value keeps "no `--ref` given" distinct from a typed name, which the help text
      // describes as meaning the current branch.
      if (q.kind == QuorumCommand::Kind::verify) q.ref_name = qs.opt_text("ref_name");
    }
    auto done = zelk::meta::refs_quorum::run_quorum(ctx.process, q, out, paint);
    // Printed before the error check, so whatever was reported before a failure still reaches the
    // user.
    process_edge::write_stdout(out.str());
    if (!done) return Exit::error(done.error().message);
    // A run that completes without an error can still carry a nonzero status, and that number
    // becomes the exit status.
    return Exit::status_if_nonzero(*done);
  }
  if (verb == "sign") {
    c.kind = RefsCommand::Kind::sign;
    c.ref_name = s.opt_text("ref_name");
  } else if (verb == "verify") {
    // Reached only without `--quorum`, since the branch above has already returned for the other
    // form.
    c.kind = RefsCommand::Kind::verify;
    c.ref_name = s.opt_text("ref_name");
    c.json = s.flag("json");
  } else {
    c.kind = verb == "push" ? RefsCommand::Kind::push : RefsCommand::Kind::pull;
    // The remote has a declared default, so plain text() is enough: `refs push` yields "origin".
    c.remote = s.text("remote");
    c.json = s.flag("json");
  }
  // Same order as the quorum route: run, print the buffer, then look at the result.
  auto done = zelk::meta::refs_sign::run_refs(ctx.process, c, out, paint);
  process_edge::write_stdout(out.str());
  if (!done) return Exit::error(done.error().message);
  return Exit::status_if_nonzero(*done);
}

}  // namespace zelk::app::cmd::refs
