// zelk share.

#include <fmt/format.h>

#include <string>
#include <system_error>
#include <vector>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/share.hpp"
#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::share {

cli::Command declare() {
  return cli::Command("share")
      .about("Push all locally changed functions to the team immediately");
}

Result<Share> read(const cli::Matches& m) {
  (void)m;
  return Share{};
}

Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  const bool c = ctx.colour_stdout;
  fmt::print("{}\n\n", styled(c, "\x1b[1m", "🔄 Zelk Share"));
  std::fflush(stdout);
  auto failed = live_cmd::share(ctx.process, {std::cout, std::cerr, c});
  std::cout.flush();
  if (!failed) return Exit::error(failed.error().message);
  return *failed == 0 ? Exit::success() : Exit::status(1);
}

}  // namespace zelk::app::cmd::share
