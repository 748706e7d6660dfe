// zelk save.

#include "cli/app.hpp"
#include "live/live_cmd/live_cmd.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/save.hpp"
#include <iostream>

#include "capture/commit_capture/save.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "identity/dev_identity/dev_identity.hpp"

namespace zelk::app::cmd::save {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("save")
      .about("Save your work — snapshot + intent + git commit + auto-push to team (one command)")
      .arg(Arg::positional("message").required().help("What you changed and why (commit message + intent)"))
      .arg(Arg::flag("no_git").help("Skip git commit (snapshot + push to team only)"));
}

Result<Save> read(const cli::Matches& m) {
  Save r;
  ZELK_TAKE(r.message, reading::text(m, "message"));
  r.no_git = m.flag("no_git");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  const auto inv = gate_edge::invocation(ctx);
  ::zelk::commit_capture::SaveInput in;
  in.cwd = inv.cwd;
  in.message = args->message;
  in.no_git = args->no_git;
  const auto dev = ::zelk::dev_identity::dev_identity(inv.cwd);
  in.developer_email = dev.email;
  in.developer_handle = dev.handle;
  in.now = std::chrono::system_clock::now();
  in.style = inv.out_style;
  in.context = ctx.process;
  in.context.cwd = inv.cwd;
  const bool colour = ctx.colour_stdout;
  in.team_sync = [&in, colour](const std::vector<std::string>& files, std::ostream& out) {
    live_cmd::save_sync(in.context, files, {out, std::cerr, colour});
  };
  ::zelk::commit_capture::run_save(in, std::cout, std::cerr);
  std::cout.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::save
