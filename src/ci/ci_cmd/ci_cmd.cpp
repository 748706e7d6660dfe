/*
 * Runs, lists and exports the pipelines of checks, and lends the same checks to the commit hook.
 * The three commands return an exit status: 0 for success, 1 when a run is blocked, 2 when the
 * command itself could not do its work; reports go to io.out and messages about errors to io.err.
 * cmd_run collects facts about the repository in a GateContext before zelk_ci::run judges them.
 * The hook takes a shorter way: hook_facts gathers part of the facts, run_pre_commit_additive adds
 * the nodes it is given and hands the runs back, and the caller decides what happens to the
 * commit.
 */
#include "ci/ci_cmd/ci_cmd.hpp"

#include <fmt/format.h>
#include <system_error>

#include "ci/ci_cmd/gate_context.hpp"
#include "config/config.hpp"
#include "zelk/fs.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"
#include "zelk/term.hpp"

namespace zelk::ci_cmd {

namespace {

using zelk_ci::model::PipelineRun;
using zelk_ci::model::Status;
using zelk_ci::model::StepResult;
using zelk_ci::model::Trigger;

// Adds the escape codes only when colour is on, so that redirected or plain output holds no
// control characters.
std::string italic(std::string_view text) {
  if (!term::colour_enabled()) return std::string(text);
  return "\x1b[3m" + std::string(text) + "\x1b[0m";
}

std::string mark(Status s) {
  switch (s) {
    case Status::Pass: return term::green("✓");
    case Status::Fail: return term::red("✗");
    case Status::Skip: return term::dim("·");
    case Status::Timeout: return term::yellow("⧖");
  }
  // Reached only by a value outside the enumerators. With no default label above, compilers can
  // warn when a new Status has no case.
  return term::dim("·");
}

// The hook triggers say what has happened; for Pr and Manual no commit or push is under way, hence
// "would".
std::string_view blocked_phrase(Trigger t) {
  switch (t) {
    case Trigger::PreCommit: return "stopped the commit";
    case Trigger::PrePush: return "stopped the push";
    case Trigger::Pr:
    case Trigger::Manual: return "would stop a commit";
  }
  return "would stop a commit";
}

// A timeout counts as a failure, so print_runs shows its summary and marks it as advice when the
// step isn't blocking.
bool failed(Status s) { return s == Status::Fail || s == Status::Timeout; }

// Prints each run under its headline, with a summary only below failed steps. The closing hint
// depends on run.blocked, not on the steps: a run whose failures are all "(advice)" gets it only
// if the run itself is marked blocked.
void print_runs(const std::vector<PipelineRun>& runs, std::ostream& out) {
  if (runs.empty()) {
    out << term::dim("·") << " No checks ran for this step.\n";
    return;
  }
  for (const auto& run : runs) {
    out << "\n" << term::bold(run.headline) << "\n";
    for (const auto& step : run.steps) {
      const bool advice = failed(step.status) && !step.blocking;
      out << "  " << mark(step.status) << " " << step.name << (advice ? term::dim(" (advice)") : "") << "\n";
      if (failed(step.status)) out << "      " << term::dim(step.summary) << "\n";
    }
    if (run.blocked) {
      out << "\n"
          << fmt::format("{} One of these {}. Fix it, or drop `blocking` for that step in {}.",
                         term::bold(term::red("✗")), blocked_phrase(run.trigger), italic(".zelk/pipelines"))
          << "\n";
    }
  }
}

// An empty cwd stands for the directory of the process. The commands join paths to this result, so
// it must not be empty.
std::filesystem::path root_of(const repo::Context& context) {
  return context.cwd.empty() ? std::filesystem::path(".") : context.cwd;
}

std::string trigger_name(Trigger t) { return std::string(zelk_ci::model::to_string(t)); }

}  // namespace

// Each check at the start ends the command with 2 before any gate has run, so a status of 1 can
// only come from a finished run. The repository is opened before the trigger is parsed: outside a
// repository, a misspelt trigger is reported as a missing repository.
int cmd_run(std::string_view trigger_text, std::string_view base_text, bool json_mode, const repo::Context& context,
            Streams io) {
  // Opened exactly here: a CI run in a subdirectory is not a run of the repository above it.
  auto opened = git::open(root_of(context));
  if (!opened) {
    io.err << fmt::format("Semantic CI: not a git repository ({})", git::last_error_text("not found")) << "\n";
    return 2;
  }
  git::Repository repo = std::move(*opened);
  const auto work = git::workdir(repo.get());
  // The facts and the run below need a directory of checked-out files, which a bare repository
  // doesn't have.
  if (git::is_bare(repo.get()) || !work) {
    io.err << "Semantic CI: bare repository unsupported\n";
    return 2;
  }
  const std::filesystem::path workdir = *work;
  const auto trigger = zelk_ci::model::parse_trigger(trigger_text);
  if (!trigger) {
    io.err << fmt::format("Semantic CI: unknown trigger `{}` (use pre-commit/pre-push/pr/manual)", trigger_text)
           << "\n";
    return 2;
  }

  const auto config = config::ConfigDerudur::load(context);
  zelk_ci::gates::GateContext gates;
  gates.secret_allowlist = config.secret_allowlist;
  // Must come before changed_nodes, which takes the resolved base and not the text the user typed.
  const std::string base = resolve_base(repo.get(), *trigger, std::string(base_text));
  // Git points GIT_INDEX_FILE at a temporary index for some commits, such as `git commit <path>`.
  // Passing it on lets the checks look at what is being committed rather than at the usual index;
  // taste_fact below gets it for the same reason.
  gates.nodes = changed_nodes(repo.get(), workdir, *trigger, base, context.var("GIT_INDEX_FILE"),
                              config.secret_allowlist);
  gates.alignment = intent_fact(workdir, *trigger);
  gates.goal = goal_fact(context, workdir);
  gates.taste = taste_fact(repo.get(), config.dev_mode, config.taste_strict_threshold, context.var("GIT_INDEX_FILE"));
  gates.build_runner = build_context(context);

  auto runs = zelk_ci::run(workdir, *trigger, gates);
  if (!runs) {
    io.err << fmt::format("Semantic CI: {}", runs.error().message) << "\n";
    return 2;
  }
  if (json_mode) {
    Json all = Json::array();
    for (const auto& r : *runs) all.push_back(r.to_json());
    // If the result can't be written as JSON the status is 2 even when a run was blocked, as the
    // reader has received no usable report.
    try {
      io.out << json::dump_pretty(all) << "\n";
    } catch (const std::exception& e) {
      io.err << fmt::format("Semantic CI: failed to serialize result: {}", e.what()) << "\n";
      return 2;
    }
  } else {
    print_runs(*runs, io.out);
  }
  io.out.flush();
  return zelk_ci::any_blocked(*runs) ? 1 : 0;
}

// Reads the pipelines without opening a git repository, so it also works in a directory that isn't
// one. Nothing is run, and a blocking step has no effect on the status.
int cmd_list(bool json_mode, const repo::Context& context, Streams io) {
  const auto root = root_of(context);
  auto pipelines = zelk_ci::load_pipelines(root);
  if (!pipelines) {
    io.err << fmt::format("Semantic CI: {}", pipelines.error().message) << "\n";
    return 2;
  }
  if (json_mode) {
    Json all = Json::array();
    for (const auto& p : *pipelines) all.push_back(p.to_json());
    try {
      io.out << json::dump_pretty(all) << "\n";
    } catch (const std::exception&) {
      return 2;
    }
    return 0;
  }
  std::error_code ec;
  // The error_code overload makes a missing or unreadable directory count as absent instead of
  // throwing. The answer only picks the heading; the pipelines printed below were loaded before.
  if (std::filesystem::is_directory(repo::Layout(root).pipelines(), ec)) {
    io.out << fmt::format("{} Pipelines (from {})", term::bold(term::green("✓")), term::dim(".zelk/pipelines/"))
           << "\n";
  } else {
    io.out << fmt::format("{} No .zelk/pipelines/ — using the built-in default. Run {} to write a starter.",
                          term::dim("·"), term::cyan("zelk ci export"))
           << "\n";
  }
  for (const auto& p : *pipelines) {
    std::string triggers;
    for (const auto t : p.on) {
      // The separator goes in before every trigger but the first, so a single trigger stands alone
      // and two are joined by one ", ".
      if (!triggers.empty()) triggers += ", ";
      triggers += trigger_name(t);
    }
    io.out << "\n" << fmt::format("  {} {}  ({})", term::cyan("▸"), term::bold(p.name), term::dim(triggers)) << "\n";
    for (const auto& s : p.steps) {
      const std::string label = s.kind.type == zelk_ci::model::StepKind::Type::Gate
                                    ? fmt::format("gate {}", s.kind.value)
                                    : fmt::format("run `{}`", s.kind.value);
      io.out << fmt::format("    {} {}  {} [{}]", term::dim("•"), s.name, term::dim(label),
                            s.blocking ? term::yellow("blocking") : term::dim("advisory"))
             << "\n";
    }
  }
  io.out.flush();
  return 0;
}

// Loads the pipelines before touching the disk, so a pipeline error leaves no directory or file
// behind.
int cmd_export(std::string_view out_path, const repo::Context& context, Streams io) {
  const auto root = root_of(context);
  auto pipelines = zelk_ci::load_pipelines(root);
  if (!pipelines) {
    io.err << fmt::format("Semantic CI: {}", pipelines.error().message) << "\n";
    return 2;
  }
  const std::string text = zelk_ci::export_::github_workflow(*pipelines);
  const std::filesystem::path given(out_path);
  // A relative path is taken from the context's directory, not from that of the process: with a
  // cwd of /repo, "ci/checks.yml" becomes /repo/ci/checks.yml. The success message still shows the
  // path as the user gave it.
  const std::filesystem::path target = given.is_absolute() ? given : root / given;
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    // A directory that already exists is no error here, so exporting again to the same place gets
    // past this point.
    if (ec) {
      io.err << fmt::format("Semantic CI: couldn't create {}: {}", target.parent_path().string(), ec.message())
             << "\n";
      return 2;
    }
  }
  if (auto written = fs::write_bytes(target, text); !written) {
    io.err << fmt::format("Semantic CI: couldn't write {}: {}", target.string(), written.error().message) << "\n";
    return 2;
  }
  io.out << fmt::format("{} Wrote {} — runs the same checks in the cloud on every PR.", term::bold(term::green("✓")),
                        term::cyan(out_path))
         << "\n";
  io.out << fmt::format("  {} Commit it, push, and GitHub will run your Semantic CI.", term::dim("↳")) << "\n";
  io.out.flush();
  return 0;
}

// Gathers only the goal and taste facts. The changed nodes and the secret allowlist go to
// run_pre_commit_additive as arguments of their own. index_file should name the index of the
// commit in progress, as in cmd_run.
HookFacts hook_facts(const repo::Context& context, git_repository* repo, const std::filesystem::path& workdir,
                     bool dev_mode, double taste_threshold, const std::optional<std::string>& index_file) {
  HookFacts f;
  f.goal = goal_fact(context, workdir);
  f.taste = taste_fact(repo, dev_mode, taste_threshold, index_file);
  return f;
}

// Sets four fields of the context; alignment and build_runner, which cmd_run fills in, keep their
// defaults here. An error from zelk_ci::run gives an empty list and prints nothing. The runs come
// back whole, including those that got no line of output, so the caller can look for blocked ones
// itself.
std::vector<PipelineRun> run_pre_commit_additive(const std::filesystem::path& workdir,
                                                 const std::vector<models::AstNode>& nodes,
                                                 const std::vector<std::string>& secret_allowlist,
                                                 std::ostream& out, const HookFacts& hook) {
  zelk_ci::gates::GateContext gates;
  gates.nodes = facts::project_nodes(nodes);
  gates.secret_allowlist = secret_allowlist;
  gates.goal = hook.goal;
  gates.taste = hook.taste;
  auto runs = zelk_ci::run(workdir, Trigger::PreCommit, gates);
  if (!runs) return {};
  for (const auto& run : *runs) {
    std::size_t passed = 0;
    std::size_t judged = 0;
    for (const auto& s : run.steps) {
      if (s.status == Status::Pass) ++passed;
      // Skipped steps are left out of the total: one pass, one failure and one skip print as "1/2
      // checks passed". A timeout counts as judged but not as passed.
      if (s.status != Status::Skip) ++judged;
    }
    // A run whose steps were all skipped would read "0/0 checks passed", so it gets no line.
    if (judged == 0) continue;
    out << fmt::format("  {} Semantic CI `{}`: {}/{} checks passed.", term::dim("↳"), term::dim(run.pipeline),
                       passed, judged)
        << "\n";
  }
  // The list sits inside the result object and would be copied without the move.
  return std::move(*runs);
}

// Only prints. The caller must stop the commit through its own exit status, and should call this
// with at least one blocker, since an empty list would still announce a halt with "0 blocking
// checks failed".
void print_unenforced_blockers(const std::vector<StepResult>& blockers, std::ostream& out) {
  out << fmt::format("{} Semantic CI: {} blocking {} failed. Commit halted!", term::bold(term::red("🚨")),
                     blockers.size(), blockers.size() == 1 ? "check" : "checks")
      << "\n";
  for (const auto& b : blockers) {
    out << fmt::format("  {} {}: {}", term::red("✗"), term::yellow(b.name), b.summary) << "\n";
  }
  out << fmt::format("  {} Fix the finding, or drop `blocking` for that step in {}.", term::blue("💡"),
                     italic(".zelk/pipelines"))
      << "\n";
}

// Turns each proof into one step, in the same order, and wraps them in a single run. Without
// proofs there is no run at all, so the caller doesn't record an empty one.
std::optional<PipelineRun> record_goal_aligned_post_commit(const std::vector<GoalProof>& proofs) {
  if (proofs.empty()) return std::nullopt;
  std::vector<StepResult> steps;
  for (const auto& p : proofs) {
    StepResult s;
    s.name = "Builds toward the goal";
    s.kind = "gate:goal-aligned";
    // The commit already exists at this point, so a goal that isn't finished can only be reported.
    s.blocking = false;
    s.duration_ms = 0;
    s.detail = fmt::format("Goal: {}\nParts built: {} of {}", p.goal, p.parts_built, p.parts_total);
    // Each case must set both status and summary. Only a finished goal passes: with 2 of 5 parts
    // built and a verdict of Partial, the step fails and its summary says "2 of 5 parts".
    switch (p.verdict) {
      case GoalVerdict::Verified:
        s.status = Status::Pass;
        s.summary = fmt::format("This delivers the goal “{}”.", p.goal);
        break;
      case GoalVerdict::Partial:
        s.status = Status::Fail;
        s.summary = fmt::format("Part of the goal “{}” is built ({} of {} parts).", p.goal, p.parts_built,
                                p.parts_total);
        break;
      case GoalVerdict::NotWired:
        s.status = Status::Fail;
        s.summary = fmt::format("None of the goal “{}” is built yet.", p.goal);
        break;
      case GoalVerdict::Unknown:
        // With no verdict either way the step is skipped, so it counts neither as a pass nor as a
        // failure.
        s.status = Status::Skip;
        s.summary = fmt::format("Can't tell yet whether this builds “{}”.", p.goal);
        break;
    }
    steps.push_back(std::move(s));
  }
  // Filed under Trigger::Manual, so code that selects runs by PreCommit won't pick this one up.
  return PipelineRun::finalize("default", Trigger::Manual, std::move(steps), 0);
}

}  // namespace zelk::ci_cmd
