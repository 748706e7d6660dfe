// zelk resolve.

#include <unistd.h>

#include <iostream>
#include <string>

#include "cli/app.hpp"
#include "cli/commands/resolve.hpp"
#include "cli/commands/terminal_choice.hpp"
#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::resolve {

// Lists open conflicts, walks through them, or does both, depending on two flags. read copies the
// flags into a record, and run turns them into what live_cmd::resolve needs, with ask as the
// callback that puts each choice to the user.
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

Result<std::size_t> ask(const std::string& title, const std::vector<std::string>& choices) {
  return terminal_choice::choose(title, choices, true);
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // Walking is the default: with no flags list is false, so walk is true. --list alone gives
  // false, and --list --interactive gives both.
  const bool walk = !record->list || record->interactive;
  auto done = live_cmd::resolve(ctx.process, record->list, walk, ask, {std::cout, std::cerr, ctx.colour_stdout});
  std::cout.flush();
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::resolve
