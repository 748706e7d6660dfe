// zelk disconnect.

#include "cli/app.hpp"
#include "cli/commands/disconnect.hpp"

#include <iostream>

#include "cloud/cloud_connect/cloud_connect.hpp"

namespace zelk::app::cmd::disconnect {

// Declares the disconnect command and runs it by calling cloud_connect::disconnect with the
// process context and standard output; cross_stdout_or_success turns the result into the exit, and
// the parsed values go unused.
cli::Command declare() {
  return cli::Command("disconnect")
      .about("Clear the stored cloud token from ~/.zelk/config");
}

Result<Disconnect> read(const cli::Matches& m) {
  (void)m;
  return Disconnect{};
}

Exit run(Context& ctx, const cli::Matches&) {
  return Exit::cross_stdout_or_success(cloud_connect::disconnect(ctx.process, {std::cout, ctx.colour_stdout}));
}

}  // namespace zelk::app::cmd::disconnect
