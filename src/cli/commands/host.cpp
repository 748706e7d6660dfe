// zelk host.

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/host.hpp"
#include "cli/commands/reading.hpp"
#include "host/host_service/host.hpp"
#include "host/host_service/host_cmd.hpp"

namespace zelk::app::cmd::host {

// Declares the subcommands that run and manage a mothership server and dispatches each to the host
// service. read turns the matches into one alternative of the HostSubcommands variant, and run
// tests which one it holds. Starting has its own helper, because it either serves inside this
// process or launches a daemon from the same binary. The service functions write their own
// messages to the streams given to them.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("host")
      .about("Run a mothership server — your machine becomes the team's collaboration hub (P2P, no cloud)")
      .sub(cli::Command("start")
          .about("Start the mothership server — your machine becomes the team hub")
          .arg(Arg::option("port", Kind::U16).default_value("7700").help("Port to listen on (default: 7700)"))
          .arg(Arg::flag("tunnel").help("Open a tunnel for internet access (auto-detects bore or cloudflared)"))
          .arg(Arg::flag("no_tls").help("Disable TLS (plain HTTP — only for local testing)"))
          .arg(Arg::flag("foreground").help(
              "Run in foreground (blocking) — used by daemon and LaunchAgent internally"))
          .arg(Arg::flag("install").help("Install as macOS LaunchAgent so it auto-starts on login")))
      .sub(cli::Command("invite")
          .about("Generate an invite code for teammates to join")
          .arg(Arg::option("for_user").alias("for").help(
              "Lock this invite to a specific username (only they can use it)"))
          .arg(Arg::option("max_uses", Kind::I32).default_value("1").help(
              "Max number of times this code can be used (default: 1)"))
          .arg(Arg::option("expires_hours", Kind::I64).default_value("168").help(
              "Hours until the code expires (default: 168 = 7 days)")))
      .sub(cli::Command("users").about("List all registered users on the mothership"))
      .sub(cli::Command("kick")
          .about("Remove a user from the mothership")
          .arg(Arg::positional("username").required().help("Username to remove")))
      .sub(cli::Command("status").about("Show mothership status — connected peers, registered users, repos"))
      .sub(cli::Command("stop").about("Stop the running mothership process"))
      .sub(cli::Command("uninstall").about("Remove the macOS LaunchAgent (stops auto-start on login)"))
      .subcommand_required();
}

namespace {

// Maps the subcommand name to its record. Users, Status, Stop and Uninstall carry no values, so
// their type alone tells run what to do.
Result<HostSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "start") {
    Start r;
    // The value is read as a 64-bit number but stored in 16 bits, so the U16 kind in declare is
    // what has to keep it at 65535 or below.
    ZELK_TAKE(r.port, reading::u64(*sub, "port"));
    r.tunnel = sub->flag("tunnel");
    r.no_tls = sub->flag("no_tls");
    r.foreground = sub->flag("foreground");
    r.install = sub->flag("install");
    return r;
  }
  if (name == "invite") {
    Invite r;
    r.for_user = sub->opt_text("for_user");
    // The field is 32 bits wide while the read is 64, so this leans on the I32 kind in declare in
    // the same way as the port does.
    ZELK_TAKE(r.max_uses, reading::i64(*sub, "max_uses"));
    ZELK_TAKE(r.expires_hours, reading::i64(*sub, "expires_hours"));
    return r;
  }
  if (name == "users") {
    return Users{};
  }
  if (name == "kick") {
    Kick r;
    ZELK_TAKE(r.username, reading::text(*sub, "username"));
    return r;
  }
  if (name == "status") {
    return Status{};
  }
  if (name == "stop") {
    return Stop{};
  }
  if (name == "uninstall") {
    return Uninstall{};
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Host> read(const cli::Matches& m) { return reading::with_command<Host>(read_nested(m)); }

namespace {

// Checks the flags in a fixed order, install before foreground, so install decides the outcome
// when both are given.
Exit start(Context& ctx, const Start& s) {
  if (s.install) return not_built(ctx, "the macOS login agent");
  const zelk::host::StartOptions options{s.port, s.tunnel, s.no_tls};
  // In the foreground the server runs in this process, so the command's exit waits for
  // start_mothership to return and reflects its result.
  if (s.foreground) {
    const zelk::host::Output output{std::cout, std::cerr, ctx.colour_stdout};
    auto served = zelk::host::start_mothership(ctx.process, options, output);
    if (!served) return Exit::cross_stderr(served.error().message);
    return Exit::success();
  }
  std::error_code ec;
  // On Linux this link names the running executable, so the daemon comes from this same binary and
  // not from whichever one PATH finds. The error_code form reports a missing link through ec
  // instead of throwing.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Exit::cross_stderr("Failed to start daemon: cannot find this program: " + ec.message());
  const zelk::host::Output output{std::cout, std::cerr, ctx.colour_stdout};
  // The daemon gets the same options as a foreground start, so port, tunnel and TLS choices carry
  // over.
  auto started = zelk::host::daemonize(ctx.process, program, options, output);
  if (!started) return Exit::cross_stderr("Failed to start daemon: " + started.error().message);
  return Exit::success();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const zelk::host::Output output{std::cout, std::cerr, ctx.colour_stdout};
  // Stays success for invite, users, kick, status and stop, which report through output alone;
  // only the start branch replaces it.
  Exit exit = Exit::success();
  // get_if gives null when the variant holds another type, so one branch runs at most. The final
  // else takes whatever is left, which is Uninstall, so a new alternative needs its own branch
  // before it.
  if (auto* s = std::get_if<Start>(&record->command)) {
    exit = start(ctx, *s);
  } else if (auto* i = std::get_if<Invite>(&record->command)) {
    zelk::host::invite(ctx.process, {i->for_user, i->max_uses, i->expires_hours}, output);
  } else if (std::holds_alternative<Users>(record->command)) {
    zelk::host::list_users(ctx.process, output);
  } else if (auto* k = std::get_if<Kick>(&record->command)) {
    zelk::host::kick(ctx.process, k->username, output);
  } else if (std::holds_alternative<Status>(record->command)) {
    zelk::host::status_report(ctx.process, output);
  } else if (std::holds_alternative<Stop>(record->command)) {
    // The cast drops the result on purpose, so it has no effect on the exit status.
    static_cast<void>(zelk::host::stop_daemon(ctx.process, output));
  } else {
    return not_built(ctx, "the macOS login agent");
  }
  std::cout.flush();
  return exit;
}

}  // namespace zelk::app::cmd::host
