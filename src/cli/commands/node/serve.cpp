// zelk node serve.

#include "cli/commands/node/subcommands.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;
using cli::Kind;

// Builds the grammar of `serve` and turns its parsed matches into a node_cmd::Serve record. The
// two halves meet through the argument ids, plain strings such as "allow_remote", so an id changed
// in the grammar has to change in the reader too. The option made here is shared with other node
// subcommands, and `serve` adds its own help text to it. Nothing is bound or served at this stage.
cli::Arg data_dir_arg() { return Arg::option("data_dir"); }

cli::Command declare_serve() {
  return cli::Command("serve")
      .about("Run the node: serve hosted repos over git smart-HTTP")
      .arg(Arg::option("addr").default_value("127.0.0.1:9419").help("Address to bind. Non-loopback requires `--allow-remote`"))
      .arg(data_dir_arg().help("Where hosted repos live (default: `~/.zelk/node/repos`)"))
      .arg(Arg::flag("allow_remote")
               .help("Permit binding a non-loopback address. Off loopback you must also pass --require-auth (or the "
                     "explicit --allow-anonymous override)"))
      .arg(Arg::flag("require_auth")
               .help("Require a signed capability token for push (and for read unless --public-read). Tokens are "
                     "minted with `zelk node token`"))
      .arg(Arg::flag("public_read")
               .help("With --require-auth, still allow anonymous clone/fetch (only push is gated). Handy for a "
                     "public repo that accepts authenticated pushes"))
      .arg(Arg::flag("allow_anonymous")
               .help("Explicitly serve a non-loopback address WITHOUT auth. A foot-gun: anyone who can reach the "
                     "port can push. Only for trusted networks"))
      .arg(Arg::option("mirror_interval", Kind::U64)
               .help("Re-fetch every mirrored repo this often, in seconds. Off by default: a node that mirrors "
                     "nothing should make no outbound requests, and an operator who wants a schedule usually "
                     "already has one (cron, a timer unit) and would rather own it than inherit ours"));
}

Result<node_cmd::Serve> read_serve(const cli::Matches& m) {
  node_cmd::Serve r;
  ZELK_TAKE(r.addr, reading::text(m, "addr"));
  // No default in the grammar: an omitted option stays absent in the record, and the path named in
  // the help is not filled in here.
  r.data_dir = m.opt_text("data_dir");
  // The four flags are copied one by one; the rules that tie them together in the help texts are
  // not tested here.
  r.allow_remote = m.flag("allow_remote");
  r.require_auth = m.flag("require_auth");
  r.public_read = m.flag("public_read");
  r.allow_anonymous = m.flag("allow_anonymous");
  // Read as U64 to match the Kind in the grammar; absent means no schedule was asked for, which
  // differs from a given 0.
  r.mirror_interval = m.opt_u64("mirror_interval");
  return r;
}

}  // namespace zelk::app::cmd::node
