// zelk persist-checkpoint.

#include "cli/app.hpp"
#include "cli/commands/persist_checkpoint.hpp"
#include <iostream>

#include "capture/commit_capture/persist.hpp"
#include "cli/commands/intent_gate_edge.hpp"
#include "config/config.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::persist_checkpoint {

cli::Command declare() {
  return cli::Command("persist-checkpoint")
      .about("(Internal) Persists the checkpoint permanently into the hidden branch")
      .hidden();
}

Result<PersistCheckpoint> read(const cli::Matches& m) {
  (void)m;
  return PersistCheckpoint{};
}

Exit run(Context& ctx, const cli::Matches&) {
  const auto inv = gate_edge::invocation(ctx);
  ::zelk::commit_capture::PersistInput in;
  in.cwd = inv.cwd;
  in.out_style = inv.out_style;
  in.err_style = inv.err_style;
  in.cloud.ctx = ctx.process;
  in.cloud.load_config = [process = ctx.process] { return ::zelk::config::ConfigDerudur::load(process); };
  const int status = ::zelk::commit_capture::run_persist(in, std::cout, std::cerr);
  std::cout.flush();
  return Exit::status_if_nonzero(status);
}

}  // namespace zelk::app::cmd::persist_checkpoint
