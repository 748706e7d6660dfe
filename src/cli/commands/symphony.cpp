// zelk symphony.

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>
#include <filesystem>
#include <system_error>
#include <variant>

#include "cli/app.hpp"
#include "orchestrate/orchestrate_records/session_store.hpp"
#include "cli/commands/reading.hpp"
#include "zelk/repo.hpp"
#include "cli/commands/symphony.hpp"
#include "orchestrate/symphony/daemon.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::app::cmd::symphony {

cli::Command declare() {
  using cli::Arg;
  using cli::Kind;
  return cli::Command("symphony")
      .about("Run Linear-driven development workflows with AI agents")
      .sub(cli::Command("run")
          .about("Start a Symphony run — pull Linear issues and execute with AI agents")
          .arg(Arg::option("team").short_flag('t').required().help("Linear team key (e.g., \"ENG\")"))
          .arg(Arg::option("limit", Kind::U64).short_flag('l').default_value("5").help(
              "Maximum number of issues to process"))
          .arg(Arg::option("label").short_flag('L').help("Only process issues with this label"))
          .arg(Arg::option("base").short_flag('b').default_value("master").help("Base branch for validation")))
      .sub(cli::Command("status").about("Show Symphony configuration and status"))
      .subcommand_required();
}

namespace {

Result<SymphonySubcommands> read_nested(const cli::Matches& m) {
  const cli::Matches* sub = m.sub();
  if (!sub) return no_subcommand();
  const std::string& name = m.sub_name();
  if (name == "run") {
    Run r;
    ZELK_TAKE(r.team, reading::text(*sub, "team"));
    ZELK_TAKE(r.limit, reading::u64(*sub, "limit"));
    r.label = sub->opt_text("label");
    ZELK_TAKE(r.base, reading::text(*sub, "base"));
    return r;
  }
  if (name == "status") {
    return Status{};
  }
  return unrecognized_subcommand(name);
}

}  // namespace

Result<Symphony> read(const cli::Matches& m) { return reading::with_command<Symphony>(read_nested(m)); }

namespace {

// Ctrl-C asks the daemon to stop: SIGINT is blocked here before the daemon starts a thread, so
// every thread of its own inherits the block, and one thread takes each interrupt with sigwait.
// The start-up's background threads block it from their start. The children the daemon starts
// get a clear mask of their own.
Exit run_daemon(Context& ctx) {
  static std::atomic<bool> stop{false};
  static std::mutex err_lock;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  const bool blocked = ::pthread_sigmask(SIG_BLOCK, &interrupt, nullptr) == 0;
  if (blocked) {
    std::thread([interrupt] {
      for (;;) {
        int got = 0;
        if (::sigwait(&interrupt, &got) != 0) return;
        stop.store(true);
        std::lock_guard held(err_lock);
        std::cerr << "\nReceived shutdown signal...\n";
        std::cerr.flush();
      }
    }).detach();
  }
  auto catalog = zelk_agents::registry(ctx.process);
  std::cout.flush();
  auto done = zelk::symphony::start(ctx.process, *catalog, ".zelk/WORKFLOW.md", stop, std::cerr, err_lock, {});
  if (!done) return Exit::error(done.error().message);
  return Exit::success();
}

}  // namespace

// `run` takes its settings from the workflow file only (its own options are accepted and not
// passed on); without that file there is nothing to run, which is not a failure.
Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  if (std::holds_alternative<Run>(record->command)) {
    std::error_code ec;
    if (!std::filesystem::exists(ctx.process.cwd / ".zelk" / "WORKFLOW.md", ec)) {
      std::fflush(stdout);
      std::fputs("No WORKFLOW.md found. Create .zelk/WORKFLOW.md to configure Symphony.\n"
                 "See: zelk symphony status\n",
                 stderr);
      return Exit::success();
    }
    return run_daemon(ctx);
  }
  if (std::holds_alternative<Status>(record->command)) {
    auto state = orchestrate_records::read_daemon_state_text(ctx.process);
    if (!state) return Exit::error(state.error().message);
    std::fflush(stdout);
    if (*state) {
      std::fputs((**state + "\n").c_str(), stderr);
    } else {
      std::fputs("No Symphony daemon state found. Is the daemon running?\n", stderr);
    }
    return Exit::success();
  }
  return Exit::error("zelk symphony: unknown command");
}

}  // namespace zelk::app::cmd::symphony
