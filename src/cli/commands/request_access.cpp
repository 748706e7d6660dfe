// zelk request-access.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/request_access.hpp"
#include "config/config_cmd.hpp"

namespace zelk::app::cmd::request_access {

// Takes one identifier from the command line and passes it to the config module, which does the
// work and prints to standard output. declare and read must agree on the argument name
// "identifier", since read looks the value up by that string.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("request-access")
      .about("Whitelist a specific logic node (e.g. Auth headers) for high-entropy secrets")
      .arg(Arg::positional("identifier").required().help(
          "The name of the function/class to exempt from Gatekeeper scrutiny"));
}

Result<RequestAccess> read(const cli::Matches& m) {
  RequestAccess r;
  ZELK_TAKE(r.identifier, reading::text(m, "identifier"));
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  zelk::config::CommandEnv env;
  env.context = ctx.process;
  env.colour = ctx.colour_stdout;
  auto status = zelk::config::request_access(env, record->identifier, std::cout);
  std::cout.flush();
  // An error and a plain status are both carried by this one result, so neither is examined here.
  return Exit::error_or_status(status);
}

}  // namespace zelk::app::cmd::request_access
