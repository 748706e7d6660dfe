// zelk node verify-log.

#include "cli/commands/node/subcommands.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::node {

using cli::Arg;

// Describes the `verify-log` command line and reads it into a node_cmd::VerifyLog record. The
// fetch, the signature checks and the pin store are left to the code that takes the record; the
// URL is passed on as text, without a look at its scheme.
cli::Command declare_verify_log() {
  return cli::Command("verify-log")
      .about("Fetch a repo's signed ref-log from a node and verify it end-to-end — the \"any client can check the "
             "branch history for itself\" proof. The URL may be `zelk://host/<id>` or `http(s)://host/<id>`")
      .arg(Arg::positional("url").required().help("Node URL including the repo id, e.g. `zelk://localhost/<id>`"))
      .arg(Arg::option("expect_key").help("Require every entry to be signed by this key id (`did:zelk:key/…`)"))
      .arg(Arg::flag("pin").help(
          "Record (or advance) the local head-hash pin for this repo after a successful verify, so a later rollback "
          "can be detected. On first use this establishes the pin (trust-on-first-use)"))
      .arg(Arg::flag("no_pin_check")
               .help("Skip checking the fetched log against any stored pin. By default a rollback (a shrunk or "
                     "rewritten history) fails the command"))
      .arg(Arg::option("pins_file").help("Override the pin-store location (default `~/.zelk/reflog-pins.json`)"));
}

Result<node_cmd::VerifyLog> read_verify_log(const cli::Matches& m) {
  node_cmd::VerifyLog r;
  ZELK_TAKE(r.url, reading::text(m, "url"));
  // Absent means no particular signer was demanded, so keep it distinct from an empty key id.
  r.expect_key = m.opt_text("expect_key");
  r.pin = m.flag("pin");
  // Independent of `pin`: both flags may be set, which asks for no comparison with the old pin but
  // still for a new one to be recorded.
  r.no_pin_check = m.flag("no_pin_check");
  r.pins_file = m.opt_text("pins_file");
  return r;
}

}  // namespace zelk::app::cmd::node
