// zelk beat: the session heartbeat, called from agents' tool-use hooks. The beat is fire and
// forget: like every hook command it always ends with 0 and prints nothing about it.

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "live/live_cmd/live_cmd.hpp"

namespace zelk::app::cmd::beat {

cli::Command declare() {
  return cli::Command("beat")
      .about("Tell the cloud this session is still alive.\n\n"
             "A terminal session has no process that heartbeats, so the console judged it by its last logged "
             "intent — and an agent reads, greps, builds and drives a browser for half an hour without changing a "
             "file. The row went quiet while somebody was still typing into it. This is the signal that was "
             "missing.\n\n"
             "Meant for an agent's tool-use hook, so it reads the hook's JSON payload from stdin when no "
             "`--session` is given, and it **always exits 0** — a hook that can fail is a hook people switch off.")
      .arg(cli::Arg::option("session").help("Session id. Omit to read it from the hook JSON on stdin"))
      .arg(cli::Arg::option("agent").default_value("claude").help(
          "Which agent is running, for a session that has no name yet"));
}

Exit run(Context& ctx, const cli::Matches& m) {
  const std::optional<std::string> session = m.opt_text("session");
  const std::string agent = m.opt_text("agent").value_or("claude");
  // A hook document is small; more than this is not one.
  const std::string input = session ? std::string() : process_edge::read_stdin(1 << 20);
  live_cmd::beat(ctx.process, session, agent, input);
  return Exit::success();
}

}  // namespace zelk::app::cmd::beat
