// zelk init.

#include "cli/app.hpp"
#include "cli/commands/init.hpp"

#include <iostream>

#include "cli/commands/process_edge.hpp"
#include "helpers/terminal/terminal.hpp"
#include "zelk/repo.hpp"
#include "live/live_cmd/live_cmd.hpp"
#include "live/tracker/tracker.hpp"
#include "setup/init_wizard/init_wizard.hpp"

namespace zelk::app::cmd::init {

// Collects what the setup wizard needs from the process and runs it. The wizard gets its choices
// in Options and its surroundings in Env, including two callbacks for checking and starting the
// daemon, so the decision to call them is left to it.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("init")
      .about("Initialize Zelk in this repository with an interactive setup wizard")
      .arg(Arg::flag("force_baseline").help(
          "Force a baseline scan of the entire project (bypasses intent check)"))
      .arg(Arg::option("agents").value_name("LIST").help(
          "Which agent integrations to wire up, comma separated — the way to answer the wizard's first "
          "question without a terminal. Names match the wizard's list (\"claude code\", \"gemini cli\", …); "
          "`all` takes every one, `none` takes none. Without it a non-interactive run installs no "
          "integrations at all, because a script that never saw the question has not answered it"));
}

Result<Init> read(const cli::Matches& m) {
  Init r;
  r.force_baseline = m.flag("force_baseline");
  // Stays empty when the option is absent, which keeps an unanswered question distinct from an
  // explicit `none`.
  r.agents = m.opt_text("agents");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto opts = read(m);
  if (!opts) return Exit::error(opts.error().message);
  ::zelk::init_wizard::Options o;
  o.force_baseline = opts->force_baseline;
  o.agents = opts->agents;
  ::zelk::init_wizard::Env env;
  env.cwd = process_edge::cwd();
  env.home = process_edge::env("HOME");
  // Tells the wizard whether there is a terminal to ask questions on.
  env.interactive = ::zelk::atty_detect();
  env.program = process_edge::verified_program();
  env.no_daemon = process_edge::env("ZELK_NO_DAEMON");
  env.context = ctx.process;
  // This callback and the next copy cwd and program when they are created, so those fields must be
  // filled in first; a later change to env wouldn't reach them.
  env.daemon_running = [cwd = env.cwd] { return ::zelk::tracker::daemon_watching(cwd); };
  // The program itself again; when its path is not known, the name on PATH.
  env.start_daemon = [cwd = env.cwd, program = env.program.value_or("zelk")] {
    return ::zelk::live_cmd::start_daemon(program, cwd);
  };
  auto r = ::zelk::init_wizard::run(o, env, std::cout, std::cerr);
  std::cout.flush();
  return Exit::error_or_status(r);
}

}  // namespace zelk::app::cmd::init
