// zelk join.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/join.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/secret_input.hpp"
#include "cloud/team_host/team_host.hpp"

namespace zelk::app::cmd::join {

// Joins a team host from a single token, taking the account from options, prompts or defaults.
// `run` gets the options from `read`, completes the account if the token decodes, and hands the
// result to `team_host::join`, whose status becomes the exit code. A token that does not decode
// still reaches that call, with the name "peer" and no password.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("join")
      .about("Join a team mothership with a single token (simplest way)")
      .arg(Arg::positional("token").required().help(
          "The join token from the mothership (base64 string printed by `zelk host start`)"))
      .arg(Arg::option("username").help("Your username"))
      .arg(Arg::option("password").help("Your password (\"-\" reads it from standard input)"));
}

Result<Join> read(const cli::Matches& m) {
  Join r;
  ZELK_TAKE(r.token, reading::text(m, "token"));
  r.username = m.opt_text("username");
  r.password = m.opt_text("password");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const team_host::Setup setup{ctx.process, std::cout, std::cerr, ctx.colour_stdout};
  team_host::JoinArgs args{record->token, "peer", std::nullopt};
  // The account is asked for only for a token that decodes; questions only
  // at a terminal, and never with ZELK_NONINTERACTIVE set.
  if (team_host::join_token_valid(record->token)) {
    // The terminal test is on standard output, so redirecting the output also turns the questions
    // off.
    const bool ask = !ctx.process.var("ZELK_NONINTERACTIVE") && ::isatty(STDOUT_FILENO) == 1;
    if (record->username) {
      args.username = *record->username;
    } else if (ask) {
      args.username = secret_input::prompt("Username", false).value_or("peer");
    }
    // Runs even when questions are off, because a password given as "-" comes from standard input.
    // A failure here ends the command before the join starts.
    auto password = secret_input::resolve(record->password, "password");
    if (!password) return Exit::error(password.error().message);
    args.password = *password;
    if (!args.password && ask) args.password = secret_input::prompt("Password", true);
  }
  int status = team_host::join(setup, args);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::join
