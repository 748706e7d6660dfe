// zelk runner.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>

#include "cli/app.hpp"
#include "cli/commands/process_edge.hpp"
#include "cli/commands/reading.hpp"
#include "cli/commands/runner.hpp"
#include "cloud/cloud_endpoint/cloud_endpoint.hpp"
#include "config/config.hpp"
#include "runner/runner/runner.hpp"
#include "runner/runner_creds/runner_creds.hpp"
#include "runner/runner_service/runner_service.hpp"
#include "zelk/fs.hpp"

namespace zelk::app::cmd::runner {

// Handles everything about an always-on worker: registering it, running its serve loop, installing
// it as a systemd service and storing agent keys. read maps the subcommand to one alternative of
// RunnerSubcommands, with creds nested one level deeper, and run tests the alternatives in turn.
// The cloud commands (serve, register, status) get an Env from make_env, while service and key
// commands use runner_service::System directly. g_running is the one piece of shared state: the
// interrupt handler clears it, and Env carries its address to the serve loop.
cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  // Three subcommands take the same --user flag. install passes its own longer help, while
  // uninstall and service share per_user.
  auto user = [](std::string help) { return Arg::flag("user").help(std::move(help)); };
  const std::string per_user = "Target the per-user unit rather than the system one";
  return cli::Command("runner")
      .about("Runner — turn an always-on box (a VPS, a home server) into a cloud-visible worker that keeps "
             "draining your crew backlog after you close the laptop. `zelk runner register` mints its token; "
             "`zelk runner serve` runs the supervise loop and heartbeats to the app")
      .sub(cli::Command("register")
          .about("Register this account as a cloud runner and mint its token (shown once). Uses your cloud login; "
                 "the printed token is what the runner box exports as ZELK_RUNNER_TOKEN")
          .arg(Arg::option("name").required().help("Display name for the runner (e.g. \"home-server\", \"ci-box\")"))
          .arg(Arg::option("repo").help("Scope the runner to one repo (owner/name). Omit for org-wide"))
          .arg(Arg::option("agents").default_value("claude").help(
              "Agent CLIs this box can run, comma-separated (e.g. \"claude\")")))
      .sub(cli::Command("serve")
          .about("Run the supervise loop: pull cloud crew tasks, drain the ready set, push status + commits, "
                 "heartbeat, repeat. This is what you leave running on the always-on box")
          .arg(Arg::option("name").help("Display name used in logs (defaults to the registry name / host)"))
          .arg(Arg::option("agent").default_value("claude").env("ZELK_RUNNER_AGENT").help(
              "Default agent for tasks that don't name their own kind.\n\n"
              "Falls back to `ZELK_RUNNER_AGENT`, so a box that carries its tuning in `runner.env` keeps it even "
              "when the unit passes no flags."))
          .arg(Arg::option("repo").help("Restrict the cloud task pull to one repo (owner/name)"))
          .arg(Arg::option("lease_secs", Kind::I64).default_value("1800").env("ZELK_RUNNER_LEASE_SECS").allow_hyphen_values().help(
              "Lease window (seconds) handed to each claimed task"))
          .arg(Arg::option("poll_secs", Kind::U64).default_value("20").env("ZELK_RUNNER_POLL_SECS").help(
              "Seconds to sleep between cycles when the backlog is empty"))
          .arg(Arg::flag("once").help("Run one cycle and exit (for testing or cron-driven runners)"))
          .arg(Arg::flag("git_sync").help(
              "Also sync the task graph over git each cycle (pull peers' graph before draining, push it after). "
              "Use on a clean containerized runner; leave off for a manual run to avoid rebasing underfoot"))
          .arg(Arg::flag("all_projects").help(
              "Drain EVERY project in your org that has pending cloud work, each in its own auto-cloned "
              "workspace — so one always-on box runs all of your projects, not just one. Ignored if `--repo` is "
              "set (which pins the box to a single project)"))
          .arg(Arg::option("workspaces_root").help(
              "Where per-project workspaces are cloned in `--all-projects` mode. Defaults to a `workspaces/` dir "
              "beside this box's checkout (or set ZELK_RUNNER_WORKSPACES)")))
      .sub(cli::Command("status").about("Print this box's runner record from the cloud (needs ZELK_RUNNER_TOKEN)"))
      .sub(cli::Command("install")
          .about("Install the runner as a systemd service so it survives logout and reboot. Without this a runner "
                 "started by hand dies with its shell")
          .arg(user("Install under your own user (no root) and enable lingering so it still starts at boot. This "
                    "is the right choice on a box shared by several people — each gets their own runner, "
                    "credentials and limits"))
          .arg(Arg::option("name").help("Runner display name (defaults to this box's hostname)"))
          .arg(Arg::option("repo").help("Pin the runner to one repo (owner/name). Omit to drain every project"))
          .arg(Arg::option("agent").help("Default agent for tasks that don't name their own"))
          .arg(Arg::option("env_file").help(
              "Path to the file holding ZELK_RUNNER_TOKEN. Omit to look in the usual places "
              "(~/.config/zelk/runner.env, /etc/zelk-runner/runner.env)"))
          .arg(Arg::option("cpu_quota").help(
              "Cap CPU, systemd syntax — \"400%\" is four cores. \"auto\" lets the box work out one member's share "
              "from its own core count, leaving a core for the machine itself. Omit for no CPU limit at all"))
          .arg(Arg::option("memory_max").help(
              "Cap memory, systemd syntax — e.g. \"8G\", or \"auto\" for this box's own share arithmetic. The "
              "memory the kernel and sshd need is always left outside the cap, which is what keeps a box under a "
              "runaway build one you can still log into"))
          .arg(Arg::option("memory_swap_max").help(
              "Cap swap, systemd syntax, or \"auto\". Added to --memory-max rather than taken out of it. This is "
              "the give under the ceiling: with swap, a build that reaches its limit gets slow; without it, it "
              "gets killed"))
          .arg(Arg::option("members", Kind::U32).help(
              "How many people share this box, for \"auto\" to divide by. Omit and the box counts its own "
              "accounts")))
      .sub(cli::Command("uninstall").about("Stop, disable and remove the runner's systemd service").arg(user(per_user)))
      .sub(cli::Command("service").about("Show `systemctl status` for the installed runner service").arg(user(per_user)))
      .sub(cli::Command("creds")
          .about("Derudu the API keys this box runs agents with — the unattended alternative to signing in "
                 "through a browser")
          .sub(cli::Command("set")
              .about("Store an API key for one agent (written 0600, never printed back)")
              .arg(Arg::option("agent").required().help("Agent name: claude, codex or gemini"))
              .arg(Arg::option("key").help(
                  "The key itself. Prefer piping it in via --key-stdin so it doesn't land in your shell history"))
              .arg(Arg::flag("key_stdin").help("Read the key from stdin instead of the command line")))
          .sub(cli::Command("list").about("List which agents this box can authenticate (keys shown masked)"))
          .sub(cli::Command("clear").about("Forget one agent's key").arg(Arg::option("agent").required()))
          .subcommand_required())
      .subcommand_required();
}

namespace {

// Reads the second level, as in `zelk runner creds set`: m is here the matches of creds, and its
// own subcommand is set, list or clear. The order of checks in declare and here is free, but the
// names must be equal.
Result<CredsAction> read_creds(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "set") {
    CredsSet r;
    ZELK_TAKE(r.agent, reading::text(*sub, "agent"));
    // Both sources of the key are recorded as typed; run_creds decides whether the combination is
    // allowed.
    r.key = sub->opt_text("key");
    r.key_stdin = sub->flag("key_stdin");
    return r;
  }
  if (name == "list") return CredsList{};
  if (name == "clear") {
    CredsClear r;
    ZELK_TAKE(r.agent, reading::text(*sub, "agent"));
    return r;
  }
  return unrecognized_subcommand(name);
}

// Picks the struct by subcommand name. Required and defaulted values are taken as plain values and
// can fail the read, while the other options are copied as optionals, so that leaving one out
// stays visible to the code that acts on it.
Result<RunnerSubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const cli::Matches& s = *sub;
  const std::string& name = m.sub_name();
  if (name == "register") {
    Register r;
    ZELK_TAKE(r.name, reading::text(s, "name"));
    r.repo = s.opt_text("repo");
    ZELK_TAKE(r.agents, reading::text(s, "agents"));
    return r;
  }
  if (name == "serve") {
    Serve r;
    r.name = s.opt_text("name");
    ZELK_TAKE(r.agent, reading::text(s, "agent"));
    r.repo = s.opt_text("repo");
    // The lease is signed and its option allows hyphen values, so `--lease_secs -5` style input is
    // read as a number and not mistaken for a flag. poll_secs is unsigned.
    ZELK_TAKE(r.lease_secs, reading::i64(s, "lease_secs"));
    ZELK_TAKE(r.poll_secs, reading::u64(s, "poll_secs"));
    r.once = s.flag("once");
    r.git_sync = s.flag("git_sync");
    r.all_projects = s.flag("all_projects");
    r.workspaces_root = s.opt_text("workspaces_root");
    return r;
  }
  if (name == "status") return Status{};
  if (name == "install") {
    Install r;
    r.user = s.flag("user");
    r.name = s.opt_text("name");
    r.repo = s.opt_text("repo");
    // Unlike serve, install declares no default agent, so this stays empty unless typed.
    r.agent = s.opt_text("agent");
    r.env_file = s.opt_text("env_file");
    r.cpu_quota = s.opt_text("cpu_quota");
    r.memory_max = s.opt_text("memory_max");
    r.memory_swap_max = s.opt_text("memory_swap_max");
    // The value is fetched as 64 bits and narrowed here, so the cast relies on declare keeping the
    // option at Kind::U32. Without that bound, 4294967296 would turn into 0.
    if (auto v = s.opt_u64("members")) r.members = static_cast<std::uint32_t>(*v);
    return r;
  }
  if (name == "uninstall") return Uninstall{s.flag("user")};
  if (name == "service") return Service{s.flag("user")};
  if (name == "creds") {
    Creds r;
    // s, not m, is passed on: read_creds looks for the subcommand below creds.
    ZELK_TAKE(r.action, read_creds(s));
    return r;
  }
  return unrecognized_subcommand(name);
}

}  // namespace

// Puts the alternative from read_nested into the command field of Runner, and passes a failed read
// on as the error.
Result<Runner> read(const cli::Matches& m) { return reading::with_command<Runner>(read_nested(m)); }

namespace {

// The serve loop's running flag, cleared by the interrupt handler. Only
// async-signal-safe work happens in the handler: one write and one store.
std::atomic<bool> g_running{true};

void on_interrupt(int) {
  // These are arrays and not pointers, so sizeof yields the byte length at compile time,
  // multi-byte characters included. The writes subtract 1 to leave out the terminating zero.
  static constexpr char kBold[] = "\n\x1b[1m\u23f9\x1b[0m shutdown requested \u2014 finishing current cycle\u2026\n";
  static constexpr char kPlain[] = "\n\u23f9 shutdown requested \u2014 finishing current cycle\u2026\n";
  const bool styled = ::isatty(STDERR_FILENO) && !std::getenv("NO_COLOR");
  // A closed standard error has nobody to style for.
  if (styled) (void)!::write(STDERR_FILENO, kBold, sizeof kBold - 1);
  else (void)!::write(STDERR_FILENO, kPlain, sizeof kPlain - 1);  // a closed standard error has nobody to style for
  // Clearing the flag is only a request: the process goes on until the loop reads it, which is how
  // the current cycle gets to finish. Nothing sets it to true again.
  g_running.store(false);
}

// Replaces the default action for SIGINT, which would end the process in the middle of a cycle.
// SIGTERM is left as it was.
void install_interrupt() {
  struct sigaction sa{};
  sa.sa_handler = on_interrupt;
  sigemptyset(&sa.sa_mask);
  // With SA_RESTART, system calls that support it resume after the handler instead of failing with
  // EINTR, so an interrupt is less likely to break the work in progress.
  sa.sa_flags = SA_RESTART;
  (void)::sigaction(SIGINT, &sa, nullptr);  // without it an interrupt ends the process the default way
}

::zelk::runner::Env make_env(Context& ctx) {
  ::zelk::runner::Env env;
  env.process = ctx.process;
  // The configuration has to be loaded before the next line, because the HTTP client is built from
  // it.
  env.config = ::zelk::config::ConfigDerudur::load(ctx.process);
  env.client = cloud_endpoint::cloud_http_client(env.config, ctx.process);
  env.out = &std::cout;
  env.err = &std::cerr;
  // The two streams have separate colour settings, since one may be redirected while the other is
  // still a terminal.
  env.colour_out = ctx.colour_stdout;
  env.colour_err = ctx.colour_stderr;
  // The path is looked up when the function is called, not when Env is built. On Linux
  // /proc/self/exe links to the running binary, and canonical resolves it. If that file was
  // deleted meanwhile, the link no longer names an existing path, and the error code turns this
  // into an Error instead of an exception.
  env.program = []() -> Result<std::filesystem::path> {
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return std::unexpected(Error{fmt::format("couldn't find this binary's own path: {}", ec.message())});
    return p;
  };
  // The flag is a global, so this pointer stays valid for as long as any Env does.
  env.running = &g_running;
  // The function is handed over, not called: building an Env for register or status does not by
  // itself change how an interrupt behaves.
  env.install_interrupt = install_interrupt;
  // One second per call lets a longer wait be made of short steps, with the running flag checked
  // between them. A 20-second poll interval would be 20 such calls.
  env.sleep_second = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
  env.creds_system = runner_service::System::real(ctx.process);
  return env;
}

// Splits at commas, trims each part and drops the empty ones, keeping order and duplicates. "
// claude, ,codex" gives "claude" and "codex"; a text of only commas and spaces gives an empty
// vector.
std::vector<std::string> split_agents(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma the part runs to the end of the text. The casts in the trimming
    // loops matter because isspace is undefined for negative values, which a plain char can hold
    // for non-ASCII bytes.
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.erase(part.begin());
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.pop_back();
    if (!part.empty()) out.push_back(part);
    // The test comes after the push, so the last part is kept as well.
    if (comma == std::string::npos) break;
    // After a trailing comma start equals the text's size, which find and substr both accept; the
    // part is then empty and is dropped.
    start = comma + 1;
  }
  return out;
}

// The reset sequence is added only together with a colour code, so uncoloured output holds no
// escape bytes.
std::string paint(bool colour, std::string_view code, std::string_view text) {
  return colour ? fmt::format("{}{}\x1b[0m", code, text) : std::string(text);
}

// Copies the record into the service's own options, then reports what install returned. Optionals
// go across unchanged, so a limit that was not typed arrives as absent and not as a made-up value.
Exit run_install(Context& ctx, const Install& r) {
  runner_service::InstallOptions o;
  o.name = r.name;
  o.repo = r.repo;
  o.agent = r.agent;
  o.env_file = r.env_file;
  o.cpu_quota = r.cpu_quota;
  o.memory_max = r.memory_max;
  o.memory_swap_max = r.memory_swap_max;
  o.members = r.members;
  o.user = r.user;
  auto done = runner_service::install(runner_service::System::real(ctx.process), o);
  if (!done) return Exit::error(done.error().message);
  const bool c = ctx.colour_stdout;
  std::cout << fmt::format("{} installed {}\n", paint(c, "\x1b[1;32m", "\u2713"), done->unit_path.string());
  // The command shown has to match where the unit was installed: a per-user unit is followed with
  // journalctl --user, a system one without it.
  std::cout << fmt::format("  follow it: {}\n",
                           paint(c, "\x1b[2m", r.user ? "journalctl --user -u zelk-runner -f" : "journalctl -u zelk-runner -f"));
  // The share is printed only if install returned limits.
  if (done->limits)
    std::cout << fmt::format("  this member's share: CPU {} \u00b7 memory {} \u00b7 swap {} \u00b7 tasks {}\n",
                             done->limits->cpu_quota, done->limits->memory_max, done->limits->memory_swap_max,
                             done->limits->tasks_max);
  if (done->no_swap)
    std::cout << fmt::format("{} this box has no swap: a build that reaches its memory cap is killed, not slowed\n",
                             paint(c, "\x1b[33m", "\u26a0"));
  return Exit::success();
}

// Carries out one key action. Set and list are tested first and return, which leaves clear for the
// end.
Exit run_creds(Context& ctx, const Creds& r) {
  const runner_service::System sys = runner_service::System::real(ctx.process);
  const bool c = ctx.colour_stdout;
  if (const auto* set = std::get_if<CredsSet>(&r.action)) {
    // Refused before anything is read, so a conflicting call does not wait on standard input.
    if (set->key && set->key_stdin) return Exit::error("give the key with --key or --key-stdin, not both");
    std::string key;
    // The key comes from the option, or from standard input with a bound of 64 * 1024 = 65536
    // bytes. With neither, the command stops before the store is touched.
    if (set->key) key = *set->key;
    else if (set->key_stdin) key = process_edge::read_stdin(64 * 1024);
    else return Exit::error("no key given: pass --key-stdin and pipe it in (or --key)");
    auto done = runner_creds::set(sys, set->agent, key);
    if (!done) return Exit::error(done.error().message);
    // The message names the agent and the location but does not repeat the key.
    std::cout << fmt::format("{} stored the key for {} in {}\n", paint(c, "\x1b[1;32m", "\u2713"), set->agent,
                             done->string());
    return Exit::success();
  }
  if (std::holds_alternative<CredsList>(r.action)) {
    auto listed = runner_creds::list(sys);
    if (!listed) return Exit::error(listed.error().message);
    // No return is needed here: the loop below has nothing to print for an empty list.
    if (listed->empty()) std::cout << "no agent keys stored on this box\n";
    for (const auto& s : *listed) std::cout << fmt::format("  {}  {}  {}\n", s.agent, s.env_var, s.masked);
    return Exit::success();
  }
  const auto& clear = std::get<CredsClear>(r.action);
  auto removed = runner_creds::clear(sys, clear.agent);
  if (!removed) return Exit::error(removed.error().message);
  // The result holds a bool: false means there was no key to remove. That is reported in words but
  // still ends in success, so clearing twice is not an error.
  std::cout << (*removed ? fmt::format("removed the key for {}\n", clear.agent)
                         : fmt::format("no key was stored for {}\n", clear.agent));
  return Exit::success();
}

}  // namespace

// Reads the record, then tries the alternatives one after another; each branch returns. The order
// of the tests does not matter, apart from creds, which is what remains at the end.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  const RunnerSubcommands& sub = record->command;
  if (const auto* s = std::get_if<Serve>(&sub)) {
    ::zelk::runner::ServeOpts o;
    o.agent = s->agent;
    o.name = s->name;
    o.repo = s->repo;
    o.workspaces_root = s->workspaces_root;
    o.lease_secs = s->lease_secs;
    o.poll_secs = s->poll_secs;
    o.once = s->once;
    o.git_sync = s->git_sync;
    o.all_projects = s->all_projects;
    // Env is built only in the branches that need it, so installing a service or storing a key
    // does not load the cloud configuration here.
    const auto env = make_env(ctx);
    return Exit::error_or_success(::zelk::runner::serve(env, ctx.process.cwd, o));
  }
  if (const auto* r = std::get_if<Register>(&sub)) {
    const auto env = make_env(ctx);
    // The agents arrive as one comma-separated text, by default "claude", and are split only at
    // this point.
    return Exit::error_or_success(::zelk::runner::register_runner(env, r->name, split_agents(r->agents), r->repo));
  }
  if (std::holds_alternative<Status>(sub)) return Exit::error_or_success(::zelk::runner::status(make_env(ctx)));
  if (const auto* i = std::get_if<Install>(&sub)) return run_install(ctx, *i);
  if (const auto* u = std::get_if<Uninstall>(&sub)) {
    auto done = runner_service::uninstall(runner_service::System::real(ctx.process), u->user);
    if (!done) return Exit::error(done.error().message);
    std::cout << "removed zelk-runner.service\n";
    return Exit::success();
  }
  if (const auto* v = std::get_if<Service>(&sub)) {
    auto text = runner_service::service_status(runner_service::System::real(ctx.process), v->user);
    if (!text) return Exit::error(text.error().message);
    std::cout << *text << "\n";
    return Exit::success();
  }
  // std::get throws if the variant holds anything else, so a new subcommand must get its own
  // branch above this line.
  return run_creds(ctx, std::get<Creds>(sub));
}

}  // namespace zelk::app::cmd::runner
