// zelk acp-run.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include <fmt/format.h>

#include "acp/acp_client/acp_client.hpp"
#include "cli/app.hpp"
#include "cli/commands/acp_run.hpp"
#include "cli/commands/reading.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"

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

namespace {

void out(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Starts the agent, opens one session in this directory, sends the prompt
// and shows what the agent streams. Every failure after the start shuts the
// agent down (input closed, two seconds, then its process group killed), so
// no agent outlives the command.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const AcpRun& r = *record;
  // An agent that has gone makes a write fail with EPIPE ("write: ..."),
  // which is reported, instead of ending this process without a word.
  ::signal(SIGPIPE, SIG_IGN);
  const bool colour = ctx.colour_stderr;
  auto cross = [&](std::string_view what) {
    (void)fs::write_all(2, styled(colour, "\x1b[1;31m", "✗") + std::string(what) + "\n");
  };
  const std::chrono::milliseconds timeout =
      std::chrono::seconds(std::min<std::uint64_t>(r.timeout, std::uint64_t{1} << 32));
  constexpr std::chrono::milliseconds kGrace{2000};

  auto session = acp_client::AcpSession::spawn(r.cmd, r.args);
  if (!session) {
    cross(fmt::format(" failed to spawn `{}`: {}", r.cmd, session.error().message));
    return Exit::status(1);
  }
  auto give_up = [&](std::string_view step, const Error& e) {
    cross(fmt::format(" {} failed: {}", step, e.message));
    if (auto down = session->shutdown(kGrace); !down) cross(fmt::format(" shutdown: {}", down.error().message));
    return Exit::status(1);
  };
  if (auto init = session->initialize(timeout); !init) return give_up("initialize", init.error());
  auto id = session->session_new(timeout, ctx.process.cwd.empty() ? std::string("/") : ctx.process.cwd.string());
  if (!id) return give_up("session/new", id.error());

  if (r.json) {
    Json started = Json::object();
    started["event"] = "session_started";
    started["sessionId"] = *id;
    out(json::dump(started) + "\n");
  } else {
    out(styled(ctx.colour_stdout, "\x1b[36m", "▶") + " session " + styled(ctx.colour_stdout, "\x1b[2m", *id) + "\n");
  }
  const bool json_mode = r.json;
  auto printed = session->prompt(r.prompt, timeout, [json_mode](const Json& params) {
    if (json_mode) {
      out(json::dump(params) + "\n");
      return;
    }
    if (!params.is_object()) return;
    auto update = params.find("update");
    if (update == params.end() || !update->is_object()) return;
    auto content = update->find("content");
    if (content == update->end() || !content->is_object()) return;
    auto text = content->find("text");
    if (text != content->end() && text->is_string()) out(text->get_ref<const std::string&>());
  });
  if (!json_mode) out("\n");
  if (!printed) return give_up("prompt", printed.error());
  if (auto down = session->shutdown(kGrace); !down) cross(fmt::format(" shutdown: {}", down.error().message));
  return Exit::success();
}

}  // namespace zelk::app::cmd::acp_run
