// zelk ws.

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/app.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/ws.hpp"
#include "live/live_ws/live_ws.hpp"
#include "live/ws_listen/ws_listen.hpp"

namespace zelk::app::cmd::ws {

// Builds the grammar of the ws command and runs its one action, listen. A parsed line passes
// through read(), which turns the matches into a Ws record, and then run() hands the record's
// values to ws_listen::run with standard output as the sink for frames. The option names declared
// here are the keys the reader looks up, so a name changed in one place must change in the other.
// payload_frames() stands apart from that path and counts frames in a list already collected.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Turned into its text once, the first time the grammar is built.
  static const std::string kSecondsDefault = std::to_string(30);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kStopAfterDefault = std::to_string(0);
  // Turned into its text once, the first time the grammar is built.
  static const std::string kExpectMinDefault = std::to_string(0);
  return cli::Command("ws")
      .about("Live WebSocket diagnostics — observe server frames or AG-UI events")
      .sub(cli::Command("listen")
          .about("Connect to /api/v2/live/ws and print received frames as JSON lines")
          .arg(Arg::option("seconds", Kind::U64).default_value(kSecondsDefault).help(
              "Maximum seconds to listen before disconnecting"))
          .arg(Arg::option("stop_after", Kind::USize).default_value(kStopAfterDefault).help(
              "Stop after N non-heartbeat frames (0 = no limit)"))
          .arg(Arg::option("expect_min", Kind::USize).default_value(kExpectMinDefault).help(
              "Require at least N non-heartbeat frames; exit non-zero otherwise"))
          .arg(Arg::option("format").help(
              "Server-side stream format. Omit for native ServerFrame; \"ag-ui\" requests CopilotKit AG-UI "
              "event shapes")))
      .subcommand_required();
}

namespace {

// declare() marks the subcommand as required, yet a missing one is still answered with an error
// here instead of being dereferenced.
Result<WsAction> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "listen") {
    Listen r;
    ZELK_TAKE(r.seconds, reading::u64(*sub, "seconds"));
    ZELK_TAKE(r.stop_after, reading::u64(*sub, "stop_after"));
    ZELK_TAKE(r.expect_min, reading::u64(*sub, "expect_min"));
    // format has no default in the grammar, so it stays optional, while the three numbers always
    // have a text to read: 30, 0 and 0 when the line gives none.
    r.format = sub->opt_text("format");
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

// A heartbeat frame adds 0 and a frame live_ws::is_payload accepts adds 1, so one of each gives 1;
// an empty list gives 0.
std::size_t payload_frames(const std::vector<std::string>& frames) {
  std::size_t n = 0;
  for (const std::string& f : frames) n += live_ws::is_payload(f) ? 1 : 0;
  return n;
}

Result<Ws> read(const cli::Matches& m) { return reading::with_command<Ws>(read_nested(m)); }

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  // A record that cannot be read ends the command before any connection is tried.
  if (!record) return Exit::error(record.error().message);
  // Listen is the variant's only alternative, so this get cannot throw; a second action would need
  // a visit here.
  const auto& listen = std::get<Listen>(record->command);
  // The braces fill the options by position, so their order matters.
  auto done = ws_listen::run(ctx.process, std::cout,
                             {listen.seconds, listen.stop_after, listen.expect_min, listen.format});
  if (!done) return Exit::cross_stderr(done.error().message);
  return Exit::success();
}

}  // namespace zelk::app::cmd::ws
