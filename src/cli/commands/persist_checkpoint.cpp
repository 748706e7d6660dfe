// zelk persist-checkpoint.

#include "cli/commands/persist_checkpoint.hpp"

#include <unistd.h>

#include <iostream>

#include "capture/commit_capture/persist.hpp"
#include "capture/commit_capture/remote_sync.hpp"
#include "cli/app.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "cli/commands/process_edge.hpp"
#include "config/config.hpp"
#include "session/session_store/session_store.hpp"
#include "session/transcript_capture/transcript_capture.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::persist_checkpoint {

// Serves three jobs behind one hidden command: carrying checkpoint notes over rewritten commits,
// syncing checkpoints with a remote, and, with neither option, persisting the checkpoint itself.
// The first two return straight after their call with its status. The plain path goes on to copy
// the agents' transcripts once persisting has worked.
cli::Command declare() {
  return cli::Command("persist-checkpoint")
      .about("(Internal) Persists the checkpoint permanently into the hidden branch")
      .hidden()
      .arg(cli::Arg::option("rewritten")
               .value_name("KIND")
               .conflicts_with({"push"})
               .help("Carry the checkpoint notes of rewritten commits (git's post-rewrite input on standard input)"))
      .arg(cli::Arg::option("push")
               .value_name("REMOTE")
               .allow_hyphen_values()
               .help("Unite the checkpoint notes and branch with the remote's, then push them there"));
}

Result<PersistCheckpoint> read(const cli::Matches& m) {
  PersistCheckpoint r;
  // Presence selects the job in `run`, so absent and empty must not be merged: an empty value
  // still counts as given.
  r.rewritten = m.opt_text("rewritten");
  r.push = m.opt_text("push");
  return r;
}

namespace {

// git's post-rewrite input: two ids and a little more per rewritten commit.
constexpr std::size_t kMaxRewriteInput = 64 * 1024 * 1024;

}  // namespace

Exit run(Context& ctx, const cli::Matches& m) {
  auto args = read(m);
  if (!args) return Exit::error(args.error().message);
  const auto inv = gate_edge::invocation(ctx);
  // Only presence matters here; the kind is not passed on, and the commit pairs come from standard
  // input under the size cap above. The grammar forbids both options at once, so the order of
  // these two tests decides nothing for parsed input.
  if (args->rewritten) {
    const int status =
        ::zelk::commit_capture::run_carry_notes(inv.cwd, process_edge::read_stdin(kMaxRewriteInput), std::cerr);
    return Exit::status_if_nonzero(status);
  }
  if (args->push) {
    const int status = ::zelk::commit_capture::run_push_checkpoints(inv.cwd, *args->push, std::cerr);
    return Exit::status_if_nonzero(status);
  }
  ::zelk::commit_capture::PersistInput in;
  in.cwd = inv.cwd;
  in.out_style = inv.out_style;
  in.err_style = inv.err_style;
  in.cloud.ctx = ctx.process;
  // The process context is copied into the closure, so it does not depend on `ctx` staying alive,
  // and the config is read only when the closure is called.
  in.cloud.load_config = [process = ctx.process] { return ::zelk::config::ConfigDerudur::load(process); };
  const auto done = ::zelk::commit_capture::run_persist(in, std::cout, std::cerr);
  // Flushed before the error line below, so output keeps its order when both streams share a
  // terminal.
  std::cout.flush();
  if (!done) {
    std::cerr << "Error: " << done.error().message << "\n";
    // Returns before the transcript capture: a failed persist copies no conversations.
    return Exit::status(1);
  }
  // The agents' own conversations of this folder, copied beside the commit.
  const ::zelk::session::SessionDerudur sessions(ctx.process, static_cast<std::uint32_t>(::getpid()));
  ::zelk::session::capture_full_transcript(ctx.process, sessions);
  return Exit::success();
}

}  // namespace zelk::app::cmd::persist_checkpoint
