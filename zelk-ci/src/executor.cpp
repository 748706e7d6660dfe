/*
 * Runs the steps of CI pipelines for one trigger and turns each into a step result. The top-level
 * call loads the pipelines, picks those that apply and hands each to the executor, which sends
 * shell steps to a child process and gate steps to the built-in judges. Steps run one after
 * another, and a failure does not stop the later ones. The finished list goes to finalize, and the
 * helpers at the end read the resulting runs.
 */
#include <chrono>

#include <fmt/format.h>

#include "zelk/json.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"
#include "zelk_ci/ci.hpp"

namespace zelk_ci {

using model::PipelineRun;
using model::Status;
using model::StepResult;

namespace executor {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock is not moved by changes to the system time, so the difference cannot turn
// negative. Fractions are cut off: 1.9 ms gives 1.
std::uint64_t ms_since(Clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

StepResult run_command(const model::Step& step, const std::filesystem::path& root) {
  const auto start = Clock::now();
  StepResult r;
  r.name = step.name;
  r.kind = "run";
  r.blocking = step.blocking;
  const std::uint64_t budget = step.budget_secs.value_or(120);
  const std::string command(zelk::text::trim_ascii(step.kind.value));
  // A command of blanks only is trimmed to nothing and lands here too. A skipped step must not
  // block, the same rule that gate_result keeps for gates.
  if (command.empty()) {
    r.status = Status::Skip;
    r.blocking = false;
    r.summary = "Nothing to run (empty command).";
    return r;
  }
  // The child runs in a process group of its own; both pipes are drained while
  // it runs, and on time-out the whole group is killed, so neither a chatty
  // command nor a background child can outlive its budget.
  zelk::proc::Command cmd;
  cmd.program = "sh";
  cmd.args = {"-c", command};
  // Relative paths in the command are resolved from the project root, not from the caller's
  // directory.
  cmd.cwd = root;
  // At most a year, capped before it is turned into milliseconds, so a huge
  // budget never wraps round to a tiny one.
  constexpr std::uint64_t kMaxBudgetSecs = 60ULL * 60 * 24 * 365;
  // A budget of 2 gives 2000 ms. The cap of 31,536,000 s gives 31,536,000,000 ms, which fits
  // easily in 64 bits.
  cmd.timeout = std::chrono::milliseconds(std::min(budget, kMaxBudgetSecs) * 1000);
  auto out = zelk::proc::run(cmd);
  // Running the child failed altogether, so there is no exit code or output to report. The step
  // keeps its blocking flag and counts as a failure.
  if (!out) {
    r.status = Status::Fail;
    r.summary = "Couldn't start this command.";
    r.detail = fmt::format("$ {}\n{}", command, out.error().message);
    r.duration_ms = ms_since(start);
    return r;
  }
  // Tested before the exit code, because the exit code of a stopped command says nothing about its
  // outcome.
  if (out->timed_out) {
    r.status = Status::Timeout;
    r.summary = fmt::format("`{}` took too long and was stopped.", command);
    // Shows the budget as the step gave it, or the default of 120, before the one-year cap.
    r.detail = fmt::format("Budget: {}s", budget);
    r.duration_ms = ms_since(start);
    return r;
  }
  const bool ok = out->exit_code == 0;
  r.status = ok ? Status::Pass : Status::Fail;
  r.summary = fmt::format("`{}` {}.", command, ok ? "passed" : "failed");
  r.detail = tail_detail(command, out->out, out->err);
  r.duration_ms = ms_since(start);
  return r;
}

}  // namespace

std::optional<std::string> tail_detail(std::string_view command, std::string_view out, std::string_view err) {
  // At most 20 lines: the error output's last lines come first and keep their
  // place, the standard output's last lines fill what is left, so a chatty
  // command cannot push its error message out of the detail.
  const std::string err_text = zelk::json::utf8_lossy(err);
  const std::string out_text = zelk::json::utf8_lossy(out);
  const auto err_lines = zelk::text::split_lines(err_text, zelk::text::LastLineCr::kept);
  const auto out_lines = zelk::text::split_lines(out_text, zelk::text::LastLineCr::kept);
  constexpr std::size_t kKeep = 20;
  // These views point into err_text and out_text, so both strings must live until the detail is
  // built.
  std::vector<std::string_view> lines;
  const std::size_t n_err = std::min(err_lines.size(), kKeep);
  // n_err is at most 20, so the subtraction cannot wrap. With 5 error lines and 100 output lines
  // the detail holds 5 and 15; with 30 error lines it holds their last 20 and no output.
  const std::size_t n_out = std::min(out_lines.size(), kKeep - n_err);
  lines.insert(lines.end(), err_lines.end() - static_cast<std::ptrdiff_t>(n_err), err_lines.end());
  lines.insert(lines.end(), out_lines.end() - static_cast<std::ptrdiff_t>(n_out), out_lines.end());
  // A command that printed nothing gets no detail, even if it failed.
  if (lines.empty()) return std::nullopt;
  const std::size_t from = 0;
  std::string detail = fmt::format("$ {}\n", command);
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) detail += '\n';
    detail += lines[i];
  }
  return detail;
}

PipelineRun run(const model::Pipeline& pipeline, model::Trigger trigger, const gates::GateContext& context,
                const std::filesystem::path& root) {
  const auto start = Clock::now();
  std::vector<StepResult> results;
  for (const model::Step* step : pipeline.steps_for(trigger)) {
    if (step->kind.type == model::StepKind::Type::Run) {
      results.push_back(run_command(*step, root));
      continue;
    }
    const std::string& id = step->kind.value;
    const auto gate = gates::resolve(id);
    // An unknown gate id becomes a non-blocking skip with a hint, so a misspelt name shows up in
    // the results without stopping the pipeline.
    if (!gate) {
      results.push_back(gates::gate_result(
          step->name, id, Status::Skip, false, fmt::format("Unknown check `{}` — skipped.", id),
          std::string("This pipeline names a gate Zelk doesn't recognize. Valid gates: no-secrets, no-stubs, "
                      "goal-aligned, intent-match, taste, build."),
          0));
      continue;
    }
    // Whether the gate blocks is taken from the step alone; default_blocking is not consulted
    // here.
    results.push_back(gate->evaluate(step->name, context, gates::GateParams{step->budget_secs, step->threshold, step->blocking}));
  }
  return PipelineRun::finalize(pipeline.name, trigger, std::move(results), ms_since(start));
}

}  // namespace executor

// A name that matches no pipeline gives an empty list, not an error, and so does a trigger for
// which no pipeline has steps. Only a failed load returns an error, and then nothing has run.
zelk::Result<std::vector<PipelineRun>> run(const std::filesystem::path& root, model::Trigger trigger,
                                           const gates::GateContext& context,
                                           const std::optional<std::string>& pipeline_name) {
  auto pipelines = load_pipelines(root);
  if (!pipelines) return std::unexpected(pipelines.error());
  std::vector<PipelineRun> runs;
  for (const auto& p : *pipelines) {
    if (pipeline_name && *pipeline_name != p.name) continue;
    if (p.steps_for(trigger).empty()) continue;
    runs.push_back(executor::run(p, trigger, context, root));
  }
  return runs;
}

bool any_blocked(const std::vector<PipelineRun>& runs) {
  return std::ranges::any_of(runs, [](const PipelineRun& r) { return r.blocked; });
}

std::vector<StepResult> unenforced_blockers(const std::vector<PipelineRun>& runs) {
  std::vector<StepResult> out;
  for (const auto& run : runs) {
    for (const auto& s : run.steps) {
      const bool problem = s.status == Status::Fail || s.status == Status::Timeout;
      // The kinds are compared as text, so these two strings must match the "gate:" prefix and ids
      // that gate_result puts together. Shell steps have the kind "run" and are therefore kept
      // when they block.
      if (s.blocking && problem && s.kind != "gate:taste" && s.kind != "gate:no-secrets") out.push_back(s);
    }
  }
  return out;
}

}  // namespace zelk_ci
