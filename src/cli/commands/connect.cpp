// zelk connect.

#include "cli/app.hpp"
#include "cli/commands/connect.hpp"

namespace zelk::app::cmd::connect {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("connect")
      .about("Connect this CLI to Zelk Cloud (browser approval), or to a team mothership (if --code)")
      .arg(Arg::positional("url").help(
          "Mothership URL (e.g., https://192.168.1.5:7700). Omit for Zelk Cloud login"))
      .arg(Arg::option("code").help("Mothership invite code (triggers mothership mode)"))
      .arg(Arg::option("username").help("Mothership username"))
      .arg(Arg::option("password").help("Mothership password"))
      .arg(Arg::option("fingerprint").help("Expected TLS fingerprint (SHA-256) for mothership"))
      .arg(Arg::flag("accept_self_signed").help(
          "Accept self-signed TLS certificates (mothership, less secure)"))
      .arg(Arg::flag("no_browser").help("Cloud mode: don't open a browser — print the approve URL instead"));
}

Result<Connect> read(const cli::Matches& m) {
  Connect r;
  r.url = m.opt_text("url");
  r.code = m.opt_text("code");
  r.username = m.opt_text("username");
  r.password = m.opt_text("password");
  r.fingerprint = m.opt_text("fingerprint");
  r.accept_self_signed = m.flag("accept_self_signed");
  r.no_browser = m.flag("no_browser");
  return r;
}

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::connect
