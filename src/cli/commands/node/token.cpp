// zelk node token, tokens and revoke.

#include "cli/commands/node/subcommands.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;
using cli::Kind;

// Covers the life of a capability token on the command line: minting, listing and revoking, each
// as a grammar and a reader. The readers copy parsed values into node_cmd records and do no
// minting or ledger work themselves. The listing supplies the token id that `revoke` takes, while
// the `id` of `token` is a repo id.
cli::Command declare_token() {
  return cli::Command("token")
      .about("Mint a signed capability token that authorizes clone/push to a repo on this node. Present it to stock "
             "git via the URL (`zelk://x-access-token:<token>@host/<id>`) or when git prompts")
      .arg(Arg::positional("id").help(
          "Repo id to scope the token to. Omit with --all-repos for a token valid on every repo this node hosts"))
      .arg(Arg::flag("all_repos").help("Scope the token to every repo on the node (`*`)"))
      .arg(Arg::flag("push").help("Grant push (receive-pack). Implies read"))
      .arg(Arg::flag("read").help("Grant read (upload-pack / clone / fetch)"))
      .arg(Arg::option("ttl", Kind::I64).allow_hyphen_values().help("Time-to-live in seconds (default 30 days; `0` = never expires)"))
      .arg(Arg::option("label").help(
          "What this token is for (\"ci deploy\", \"laptop\"). Recorded in the node's token ledger so the list is "
          "readable later; the token itself is never stored"))
      .arg(data_dir_arg())
      .arg(Arg::option("org").help(
          "Mint against a live cloud grant instead of local flags: read the named agent's grant in this org and mint "
          "only what it still allows. A capability token is verified offline and cannot be revoked once out, so this "
          "is where revocation bites — a revoked or lapsed grant mints nothing, and the token's expiry is capped by "
          "the grant's. Requires --agent"))
      .arg(Arg::option("agent").help("The agent whose cloud grant backs this token (with --org)"));
}

Result<node_cmd::Token> read_token(const cli::Matches& m) {
  node_cmd::Token r;
  // Optional, since --all-repos takes its place. The reader accepts both or neither, so the record
  // can hold any of the four combinations.
  r.id = m.opt_text("id");
  r.all_repos = m.flag("all_repos");
  r.push = m.flag("push");
  r.read = m.flag("read");
  // Three cases stay apart: omitted is absent (the help promises 30 days), 0 means no expiry, and
  // another number is seconds, so 3600 is one hour. The grammar allows hyphen values, so -5
  // arrives as a value instead of being taken for an option; its sign is not tested here.
  r.ttl = m.opt_i64("ttl");
  r.label = m.opt_text("label");
  r.data_dir = m.opt_text("data_dir");
  // The help ties --org and --agent together, but each is copied on its own, so one can be present
  // without the other.
  r.org = m.opt_text("org");
  r.agent = m.opt_text("agent");
  return r;
}

cli::Command declare_tokens() {
  return cli::Command("tokens")
      .about("List the capability tokens this node has issued — metadata only (id, label, scope, lifetime, whether "
             "it has been revoked). The tokens themselves are not stored and cannot be shown again")
      .arg(Arg::flag("all").help("Include tokens that are revoked or past their expiry"))
      .arg(data_dir_arg());
}

Result<node_cmd::Tokens> read_tokens(const cli::Matches& m) {
  // Filled by position: the values must follow the field order of node_cmd::Tokens.
  return node_cmd::Tokens{m.flag("all"), m.opt_text("data_dir")};
}

cli::Command declare_revoke() {
  return cli::Command("revoke")
      .about("Revoke an issued token by its id (from `zelk node tokens`). The node refuses it from that moment on, "
             "on git requests and on its read API")
      .arg(Arg::positional("id").required().help("Token id as shown by `zelk node tokens`"))
      .arg(data_dir_arg());
}

Result<node_cmd::Revoke> read_revoke(const cli::Matches& m) {
  node_cmd::Revoke r;
  // Required here, unlike the repo id of `token`, so it goes through the reader that can fail.
  ZELK_TAKE(r.id, reading::text(m, "id"));
  r.data_dir = m.opt_text("data_dir");
  return r;
}

}  // namespace zelk::app::cmd::node
