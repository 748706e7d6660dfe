// Start-up: the steps before a command runs, then the dispatch.

#include <climits>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "config/config.hpp"
#include "startup/crash_reporter/crash_reporter.hpp"
#include "startup/telemetry/telemetry.hpp"
#include "startup/update_check/update_check.hpp"
#include "work/git_remote_helper/git_remote_helper.hpp"
#include "zelk/fs.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk::app {

namespace {

std::optional<std::string> env_value(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

// A variable whose value is valid text, also when empty.
std::optional<std::string> env_text(const char* name) {
  auto v = fs::env_raw(name);
  if (v && !json::is_valid_utf8(*v)) return std::nullopt;
  return v;
}

std::string setting(const char* name, std::string_view fallback) {
  auto v = fs::env(name);
  return v ? *v : std::string(fallback);
}

bool colour_allowed(int fd, bool accessible) {
  return !accessible && isatty(fd) && !std::getenv("NO_COLOR");
}

bool remote_helper_name(const char* argv0) {
  if (!argv0) return false;
  std::string_view name = argv0;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name.empty() || !json::is_valid_utf8(name)) return false;
  while (name.ends_with(".exe")) name.remove_suffix(4);
  return name == "git-remote-zelk";
}

// The host name for the machine id: HOSTNAME, else COMPUTERNAME, else the kernel's name for the
// host (what `hostname` prints, asked without starting it).
std::optional<std::string> host_name() {
  if (auto h = env_text("HOSTNAME")) return h;
  if (auto h = env_text("COMPUTERNAME")) return h;
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
  std::string out = json::utf8_lossy(name);
  const auto b = out.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  const auto e = out.find_last_not_of(" \t\r\n");
  return out.substr(b, e - b + 1);
}

// Start-up events reach for the network only once the command has run this long. A hook or the
// gate ends within milliseconds, before any request could have been answered, and so never loads
// the HTTP client at all; a longer command sends them as before.
constexpr std::chrono::milliseconds kStartupEventDelay{200};

void after_start(std::function<void()> body) { crash_reporter::background(std::move(body), kStartupEventDelay); }

std::optional<std::string> user_name() {
  if (auto u = env_text("USER")) return u;
  return env_text("USERNAME");
}

// Whether the check wrote its stamp to the configuration file (or tried to).
bool start_update_check(const repo::Context& process, const config::ZelkConfig& cfg, bool notice_colour) {
  const std::uint64_t now = cmd::process_edge::now_seconds();
  if (!update_check::is_due(now, cfg.last_update_check)) return false;
  update_check::stamp(process, now);
  // The notice goes to standard error, and only to a terminal: standard output carries
  // machine-read answers (JSON-RPC, git's credential protocol, --json).
  const bool terminal = isatty(STDERR_FILENO);
  const std::string url = setting("ZELK_UPDATE_URL", update_check::kDefaultReleaseUrl);
  after_start([url, notice_colour, terminal] {
    if (auto v = update_check::check_for_updates(url, kVersion); v && terminal) {
      const std::string text = update_check::notice(*v, notice_colour);
      (void)fs::write_all(STDERR_FILENO, text);
    }
  });
  return true;
}

void send_usage_event(const config::ZelkConfig& cfg, std::size_t index) {
  const bool enabled = telemetry::is_telemetry_enabled(env_text("ZELK_TELEMETRY_OPTOUT"), env_text("DO_NOT_TRACK"),
                                                       cfg.telemetry_enabled);
  if (!enabled) return;
  const std::string id = telemetry::anonymous_machine_id(host_name(), user_name());
  std::string body = telemetry::usage_event(kVersion, id, telemetry::metric_name(index, kCommands[index].name));
  const std::string base = setting("ZELK_TELEMETRY_URL", telemetry::kDefaultTelemetryUrl);
  after_start([base, body = std::move(body)] { telemetry::send_usage_event(base, body); });
}

int run_parsed(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  bool accessible_word = false;
  for (const auto& a : args) accessible_word = accessible_word || a == "--accessible";

  // A line that names its command first needs only that command's grammar, and one that never
  // reaches a command (--version, --help) only the root's.
  cli::Command root = build_root_for_line(args);
  shape_help(root);
  cli::ParseOptions opts;
  opts.env = &env_value;
  auto parsed = cli::parse(root, args, opts);
  if (!parsed) {
    const int fd = parsed.error().to_stdout() ? STDOUT_FILENO : STDERR_FILENO;
    if (colour_allowed(fd, accessible_word)) {
      opts.render.colour = true;
      parsed = cli::parse(root, args, opts);
    }
  }
  if (!parsed) {
    const cli::ParseError& e = parsed.error();
    std::fputs(e.rendered.c_str(), e.to_stdout() ? stdout : stderr);
    return e.status();
  }
  auto index = read_command(*parsed);
  if (!index) {
    auto e = cli::usage_error(root, {}, cli::ErrorKind::MissingSubcommand, index.error().message);
    std::fputs(e.rendered.c_str(), stderr);
    return 2;
  }
  const bool accessible = parsed->flag("accessible");
  if (accessible) {
    ::setenv("ZELK_ACCESSIBLE", "1", 1);
    ::setenv("NO_COLOR", "1", 1);
  }
  // Begun before the rest of the start-up, once nothing sets the environment any more (a thread
  // it starts may read it): a command that reads ahead reads meanwhile.
  std::shared_ptr<void> begun = begin_command(*index, *parsed->sub());

  Context ctx;
  ctx.process = repo::Context::from_process();
  ctx.index = *index;
  ctx.command = kCommands[*index].name;
  ctx.accessible = accessible;
  ctx.begun = std::move(begun);
  ctx.colour_stdout = colour_allowed(STDOUT_FILENO, accessible);
  ctx.colour_stderr = colour_allowed(STDERR_FILENO, accessible);

  {
    auto cfg = std::make_shared<const config::ZelkConfig>(config::ConfigDerudur::load(ctx.process));
    const bool stamped = start_update_check(ctx.process, *cfg, ctx.colour_stderr);
    send_usage_event(*cfg, *index);
    // Unless the stamp changed the file, a command asking for the configuration now would read
    // back these very bytes.
    if (!stamped) ctx.startup_config = std::move(cfg);
  }

  const Exit exit = kCommands[*index].run(ctx, *parsed->sub());
  return finish(exit, ctx);
}

}  // namespace

int run(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_DFL);
  if (argc > 0 && remote_helper_name(argv[0])) {
    // Nothing of zelk's own start-up runs for the helper: its arguments are git's.
    std::vector<std::string> args(argv + 1, argv + argc);
    return git_remote_helper::run(args, fs::env("ZELK_REMOTE_INSECURE"), fs::env("PATH"), std::cerr);
  }
  crash_reporter::install(std::string(kVersion));
  return crash_reporter::guard_main([&] { return run_parsed(argc, argv); });
}

}  // namespace zelk::app
