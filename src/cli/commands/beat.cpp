// zelk beat: the session heartbeat, called from agents' tool-use hooks. Until the cloud
// session service is built it does nothing, and like every hook command it always ends with 0.

#include "cli/app.hpp"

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

Exit run(Context&, const cli::Matches&) { return Exit::success(); }

}  // namespace zelk::app::cmd::beat
