// zelk resolve.

#include <unistd.h>

#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/resolve.hpp"
#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::resolve {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("resolve")
      .about("Drain open function-body conflicts (cloud-routed teams)")
      .arg(Arg::flag("list").help("List open conflicts and exit (no prompts)"))
      .arg(Arg::flag("interactive").help("Walk each conflict and prompt for a winner"));
}

Result<Resolve> read(const cli::Matches& m) {
  Resolve r;
  r.list = m.flag("list");
  r.interactive = m.flag("interactive");
  return r;
}

namespace {

// A numbered choice on the terminal; Enter takes the first. Without a terminal there is nobody
// to ask.
Result<std::size_t> ask(const std::string& title, const std::vector<std::string>& choices) {
  if (!::isatty(0) || !::isatty(1)) return fail(std::string("not a terminal"));
  for (;;) {
    std::cout << "? " << title << "\n";
    for (std::size_t i = 0; i < choices.size(); ++i) std::cout << "  " << i + 1 << ") " << choices[i] << "\n";
    std::cout << "  [1-" << choices.size() << ", Enter for 1] " << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return fail(std::string("input ended"));
    if (line.empty()) line = "1";
    if (line.size() == 1 && line[0] >= '1' && static_cast<std::size_t>(line[0] - '0') <= choices.size()) {
      const std::size_t picked = static_cast<std::size_t>(line[0] - '1');
      std::cout << "  → " << choices[picked] << "\n";
      return picked;
    }
  }
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const bool walk = !record->list || record->interactive;
  auto done = live_cmd::resolve(ctx.process, record->list, walk, ask, {std::cout, std::cerr, ctx.colour_stdout});
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::resolve
