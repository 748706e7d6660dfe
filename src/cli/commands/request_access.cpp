// zelk request-access.

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/request_access.hpp"

namespace zelk::app::cmd::request_access {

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

Exit run(Context& ctx, const cli::Matches&) {
  return not_built(ctx, "this command");
}

}  // namespace zelk::app::cmd::request_access
