// zelk resume.

#include <unistd.h>

#include <iostream>

#include "cli/app.hpp"
#include "cli/commands/resume.hpp"
#include "continuity/branch_resume/branch_resume.hpp"
#include "continuity/carryover/command.hpp"
#include "zelk/repo.hpp"

namespace zelk::app::cmd::resume {

// Resumes work in one of two modes, chosen in run by whether a branch was typed. With a branch,
// the branch_resume module does the work and its error can fail the command; without one, the
// carryover module handles the injected handoff.
cli::Command declare() {
  using cli::Arg;
  return cli::Command("resume")
      .about("Resume work. With a branch: switch to it and show its session context. With no branch: consume "
             "a cross-agent carryover that a previous brain injected into this repo's context file (the "
             "Track-A handoff `zelk carryover --inject` wrote)")
      .arg(Arg::positional("branch").help(
          "Branch to resume (e.g., \"feat/auth\"). Omit to instead consume an injected `ZELK:RESUME` "
          "carryover from the current repo"))
      .arg(Arg::flag("keep").help(
          "No-branch mode only: print the injected carryover but leave it in place. Default consumes it so a "
          "one-shot handoff never lingers and re-triggers on the next launch"));
}

Result<Resume> read(const cli::Matches& m) {
  Resume r;
  r.branch = m.opt_text("branch");
  r.keep = m.flag("keep");
  return r;
}

Exit run(Context& ctx, const cli::Matches& m) {
  auto record = read(m);
  if (!record) return Exit::error(record.error().message);
  // The optional decides the mode, not keep: `zelk resume feat/auth --keep` takes this path, where
  // keep is not passed on.
  if (record->branch) {
    auto done = zelk::branch_resume::resume_branch(ctx.process, *record->branch, static_cast<std::uint32_t>(::getpid()),
                                                   std::cout, ctx.colour_stdout);
    std::cout.flush();
    return Exit::error_or_success(done);
  }
  // No result is taken from this call, so the no-branch mode ends in success; anything it has to
  // say goes to the two streams.
  zelk::continuity::resume_injected(ctx.process, record->keep, std::cout, std::cerr,
                                    ctx.colour_stdout);
  std::cout.flush();
  std::cerr.flush();
  return Exit::success();
}

}  // namespace zelk::app::cmd::resume
