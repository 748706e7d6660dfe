// zelk verify-intent.

#include "cli/app.hpp"
#include "cli/commands/verify_intent.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "guard/verify_intent/verify.hpp"

namespace zelk::app::cmd::verify_intent {

// Declares the verify-intent command, reads its two switches into a record, and runs the check.
// run collects the report in a string stream instead of printing it directly; gate_edge::finish
// then gets the buffers, the status and the invocation, and makes the exit from them.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("verify-intent")
      .about("Verify the STAGED change against the approved intent contract. Exits non-zero when a protected "
             "or exported symbol was removed without approval — this is what blocks the commit")
      .arg(Arg::flag("staged").default_value("true").help(
          "Compare against the git index (the default, and the only mode that can gate a commit that does not "
          "exist yet)"))
      .arg(Arg::flag("json"));
}

Result<VerifyIntent> read(const cli::Matches& m) {
  VerifyIntent r;
  // A switch whose default is true reads true whether or not it is given.
  r.staged = m.flag("staged") || m.source("staged") == cli::Source::Default;
  r.json = m.flag("json");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  std::ostringstream out, err;
  // One invocation is built from the context and given to both the check and finish, so the two
  // ends of the run cannot work from different values.
  const auto inv = gate_edge::invocation(ctx);
  const auto status = zelk::verify_intent::run_verify(inv, args->json, out);
  return gate_edge::finish(out, err, status, inv);
}

}  // namespace zelk::app::cmd::verify_intent
