// zelk acp-run.

#include <string>

#include "cli/app.hpp"
#include "cli/commands/acp_run.hpp"
#include "cli/commands/reading.hpp"

namespace zelk::app::cmd::acp_run {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kTimeoutDefault = std::to_string(120);
  return cli::Command("acp-run")
      .about("Run an external agent (claude, gemini, ...) over the Zed ACP protocol")
      .arg(Arg::option("cmd").required().help(
          "Binary to launch as an ACP agent (e.g. \"claude-code\", \"gemini\")"))
      .arg(Arg::option("args").long_flag("arg").list().help(
          "Extra args to pass to the agent binary (repeatable)"))
      .arg(Arg::option("prompt").required().help("User prompt to send once the session is live"))
      .arg(Arg::option("timeout", Kind::U64).default_value(kTimeoutDefault).help(
          "Overall timeout in seconds (covers handshake + session + prompt)"))
      .arg(Arg::flag("json").help("Print session/update payloads as JSON lines (default: text only)"));
}

Result<AcpRun> read(const cli::Matches& m) {
  AcpRun r;
  ZELK_TAKE(r.cmd, reading::text(m, "cmd"));
  r.args = m.texts("args");
  ZELK_TAKE(r.prompt, reading::text(m, "prompt"));
  ZELK_TAKE(r.timeout, reading::u64(m, "timeout"));
  r.json = m.flag("json");
  return r;
}

// Its first step starts the agent program through the protocol client.
Exit run(Context& ctx, const cli::Matches& m) {
  if (auto record = read(m); !record) return Exit::error(record.error().message);
  return not_built(ctx, "the Agent Client Protocol");
}

}  // namespace zelk::app::cmd::acp_run
