// zelk connect.

#include <iostream>
#include <thread>

#include "cli/app.hpp"
#include "cli/commands/connect.hpp"
#include "cli/commands/secret_input.hpp"
#include "cloud/cloud_connect/cloud_connect.hpp"
#include "cloud/team_host/team_host.hpp"

namespace zelk::app::cmd::connect {

// Declares the connect command and carries it out in one of two modes. The parsed matches become a
// plain record, and the presence of an invite code, username or password in it selects the team
// mothership; otherwise the cloud sign-in runs with callbacks for opening a browser and sleeping.
// The argument names declared here are the keys the reader looks up, so both must change together.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("connect")
      .about("Connect this CLI to Zelk Cloud (browser approval), or to a team mothership (if --code)")
      .arg(Arg::positional("url").help(
          "Mothership URL (e.g., https://192.168.1.5:7700). Omit for Zelk Cloud login"))
      .arg(Arg::option("code").help("Mothership invite code (triggers mothership mode)"))
      .arg(Arg::option("username").help("Mothership username"))
      .arg(Arg::option("password").help("Mothership password (\"-\" reads it from standard input)"))
      .arg(Arg::option("fingerprint").help("Expected TLS fingerprint (SHA-256) for mothership"))
      .arg(Arg::flag("accept_self_signed").help(
          "Accept self-signed TLS certificates (mothership, less secure)"))
      .arg(Arg::flag("no_browser").help("Cloud mode: don't open a browser — print the approve URL instead"));
}

// Copies values without checking them, so no path here returns an error. A password of "-" stays
// literal in the record until run resolves it.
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

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Mothership mode is chosen by an invite code or an account; without them
  // this is the cloud sign-in.
  if (!record->code && !record->username && !record->password) {
    const repo::Context& process = ctx.process;
    cloud_connect::Hooks hooks;
    hooks.open_url = [&](const std::string& url) { cloud_connect::open_in_browser(process, url); };
    hooks.install_daemon = []() -> Result<std::string> {
      return fail("the background daemon installer is not built yet");
    };
    hooks.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return Exit::cross_stdout_or_success(cloud_connect::connect(
        process, record->url, record->no_browser, {std::cout, ctx.colour_stdout}, hooks));
  }
  // Resolved only after the cloud branch has returned, so a cloud sign-in never gets as far as
  // reading a password.
  auto password = secret_input::resolve(record->password, "password");
  if (!password) return Exit::error(password.error().message);
  // Filled by position: url, code and username share one type, so swapping them would still
  // compile.
  team_host::MothershipConnect args{record->url,  record->code,        record->username,
                                    *password,    record->fingerprint, record->accept_self_signed};
  const team_host::Setup setup{ctx.process, std::cout, std::cerr, ctx.colour_stdout};
  int status = team_host::mothership_connect(setup, args);
  // The call above was handed std::cout, so its text is flushed before the status goes back.
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::connect
