// zelk capture-context.

#include "cli/app.hpp"
#include "cli/commands/capture_context.hpp"
#include "zelk/repo.hpp"
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <iostream>
#include <mutex>

#include "awareness/radar/radar.hpp"
#include "capture/commit_capture/capture.hpp"
#include "cli/commands/radar.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "config/config.hpp"
#include "code/snapshot/snapshot.hpp"
#include "zelk/fs.hpp"
#include "zelk/proc_spawn.hpp"
#include "cli/commands/process_edge.hpp"

namespace zelk::app::cmd::capture_context {

cli::Command declare() {
  using cli::Arg;
  return cli::Command("capture-context")
      .about("(Internal) Extract AST metadata and stage AI chat history")
      .hidden()
      .arg(Arg::flag("force").help("Bypass all intent verification checks for this capture"))
      .arg(Arg::option("store-blob-in").value_name("GIT_DIR").conflicts_with({"force"}).hidden());
}

Result<CaptureContext> read(const cli::Matches& m) {
  CaptureContext r;
  r.force = m.flag("force");
  r.store_blob_in = m.opt_text("store-blob-in");
  return r;
}

namespace {

// The process that stores the staged record's note blob while the commit
// goes on: this program again, in a session of its own (a Ctrl-C meant for
// the commit leaves it be; a blob it does not store is stored after the
// commit), never waited for.
bool start_blob_store(const std::filesystem::path& git_dir, int output_fd) {
  const auto program = process_edge::verified_program();
  if (!program) return false;
  proc::Command c;
  c.program = *program;
  c.args = {"capture-context", "--store-blob-in", git_dir.string()};
  c.new_session = true;
  c.output_fd = output_fd;
  return proc::spawn(c).has_value();
}

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  namespace cc = ::zelk::commit_capture;
  if (args->store_blob_in) {
    if (auto stored = cc::run_store_blob_ahead(*args->store_blob_in); !stored) {
      std::cerr << "Error: " << stored.error().message << "\n";
      return Exit::status(1);
    }
    return Exit::success();
  }
  namespace hg = ::zelk::hook_guard;
  const bool noninteractive = std::getenv("ZELK_NONINTERACTIVE") != nullptr;
  if (!hg::person_present(noninteractive)) {
    const char* budget = std::getenv("ZELK_CAPTURE_TIMEOUT_SECS");
    if (auto secs = hg::budget_seconds(budget ? std::optional<std::string>(budget) : std::nullopt))
      hg::arm_watchdog(*secs);
  }
  cc::CaptureInput in;
  const auto inv = gate_edge::invocation(ctx);
  in.cwd = inv.cwd;
  in.git_index_file = inv.git_index_file;
  const ::zelk::repo::Context& process = ctx.process;
  for (const char* name : {"ZELK_AGENT", "ZELK_INTENT", "USER", "CLAUDE_VERSION", "CLAUDE_CONFIG_DIR", "GEMINI_CLI",
                           "VSCODE_INJECTION", "AIDER_MODEL", "ZELK_SESSION_ID", "ZELK_TRANSCRIPT_CURSOR"})
    if (auto v = process.var(name)) in.env.emplace(name, std::move(*v));
  in.home = process.home;
  in.force = args->force;
  in.config = ::zelk::config::ConfigDerudur::load(process);
  in.reload_config = [process] { return ::zelk::config::ConfigDerudur::load(process); };
  in.config_path = ::zelk::config::ConfigDerudur::get_config_path(process);
  in.store_blob_apart = start_blob_store;
  in.out_style = inv.out_style;
  in.err_style = inv.err_style;
  in.err_is_terminal = ::isatty(2) == 1;
  in.confirm = [noninteractive](const hg::Question& q) {
    std::fflush(stdout);
    return hg::confirm(q, noninteractive, std::cerr);
  };
  in.gates = cc::standard_gates([process](const std::vector<std::string>& paths) {
    const ::zelk::snapshot::SnapshotStore snapshots(process);
    for (const auto& p : paths) {
      // The watchdog waits for a snapshot that has begun.
      std::lock_guard lock(hg::write_guard());
      (void)snapshots.snapshot_file(p, "pre_deletion_guard", "Zelk Deletion Guard");
    }
  });
  in.embed = [process](std::string_view intent) { return cc::embed_intent(process, intent); };
  in.now = process.now();
  // Committed symbols go to the awareness log of the checkout being committed.
  ::zelk::repo::Context at = process;
  at.cwd = in.cwd;
  // One background sync pass at most for the whole capture, not one per symbol.
  ::zelk::radar::SyncLauncher launcher;
  if (auto once = ::zelk::app::cmd::radar::sync_launcher()) {
    launcher = [once, fired = std::make_shared<bool>(false)](const ::zelk::repo::Context& c) {
      if (*fired) return;
      *fired = true;
      once(c);
    };
  }
  // What the announcement's events share is looked up on a thread of its own
  // while the capture parses; without a thread, when it is asked for.
  std::shared_future<std::shared_ptr<const ::zelk::radar::Emitter>> emitter;
  const auto look_up = [at] { return std::make_shared<const ::zelk::radar::Emitter>(at, true); };
  try {
    emitter = std::async(std::launch::async, look_up).share();
  } catch (const std::system_error&) {
    emitter = std::async(std::launch::deferred, look_up).share();
  }
  in.announce = [at, launcher, emitter](std::vector<cc::CaptureInput::Announced> announced) -> std::function<void()> {
    std::vector<::zelk::radar::EmitInput> inputs;
    inputs.reserve(announced.size());
    for (auto& a : announced) {
      ::zelk::radar::EmitInput e;
      if (!a.file.empty()) e.file = std::move(a.file);
      e.symbol = std::move(a.symbol);
      e.kind = ::zelk::radar::Kind::Committed;
      inputs.push_back(std::move(e));
    }
    // Made, signed and, for a log at its cap, written out beside the log
    // (while they are signed) here, on the capture's thread for it; only put
    // in place once sent.
    auto ready = std::make_shared<::zelk::radar::ReadySend>(at, *emitter.get(), std::move(inputs));
    return [launcher, ready] { [[maybe_unused]] const auto sent = ready->send(launcher); };
  };
  const Result<int> status = cc::run_capture(in, std::cout, std::cerr);
  std::cout.flush();
  if (!status) {
    std::cerr << "Error: " << status.error().message << "\n";
    return Exit::status_if_nonzero(1);
  }
  return Exit::status_if_nonzero(*status);
}

}  // namespace zelk::app::cmd::capture_context
