// The acceptance check of a node's work, and its rollback.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <ostream>

#include "loop/loop_run/loop_run.hpp"
#include "worklog/goals/proof.hpp"
#include "zelk/proc.hpp"
#include "zelk/text.hpp"

namespace zelk::loop_run {

namespace stdfs = std::filesystem;

// Judges a node's finished work and can take it back, doing both through child processes. The git
// helpers fold every failure into an empty result or false, so their callers test for that rather
// than for an error. The check runs the user's command first and turns to the goal proofs only if
// that did not already refuse. The rollback lists the touched paths while HEAD still holds the
// task's commits, moves HEAD, and then restores or removes path by path; that order must stay.
proc::Command command(std::string program, std::vector<std::string> args, const stdfs::path& dir) {
  proc::Command c;
  c.program = std::move(program);
  c.args = std::move(args);
  c.cwd = dir;
  return c;
}

// A git that fails and a git that prints nothing both give an empty list, so a caller that must
// tell them apart needs git_ok.
std::vector<std::string> git_lines(const stdfs::path& dir, const std::vector<std::string>& args) {
  proc::Command c = command("git", args, dir);
  auto r = proc::run(c);
  std::vector<std::string> out;
  if (!r || !r->success()) return out;
  for (auto line : zelk::text::split_lines(r->out))
    if (auto t = zelk::text::trim_ascii(line); !t.empty()) out.emplace_back(t);
  return out;
}

bool git_ok(const stdfs::path& dir, const std::vector<std::string>& args) {
  proc::Command c = command("git", args, dir);
  auto r = proc::run(c);
  return r && r->success();
}

// Empty when git fails, for instance outside a repository or before the first commit.
std::optional<std::string> head_sha(const stdfs::path& dir) {
  auto lines = git_lines(dir, {"rev-parse", "HEAD"});
  if (lines.empty()) return std::nullopt;
  return lines.front();
}

// Linked worktrees share one common git directory. For a worktree whose common directory is
// /repo/.git this gives /repo; a common directory with another name, as a bare repository has,
// gives `dir` back.
stdfs::path main_checkout_of(const stdfs::path& dir) {
  auto lines = git_lines(dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (lines.empty()) return dir;
  const stdfs::path common(lines.front());
  return common.filename() == ".git" ? common.parent_path() : dir;
}

namespace accept {

namespace {

// Entries must be lower case: tags are lowered and trimmed before an exact comparison, so " Docs "
// matches but "docs-api" does not.
constexpr std::array<std::string_view, 17> kNoCode = {
    "doc",      "docs",       "note",      "notes",    "spike",    "design",      "review",
    "analyse",  "analyze",    "analysis",  "writing",  "noncode",  "non-code",    "research",
    "investigate", "investigation", "documentation"};

// Orders verdicts by how much they decide: one goal that is not wired outranks any verified one,
// and unknown counts least.
int rank(goals::model::Verdict v) {
  switch (v) {
    case goals::model::Verdict::NotWired: return 3;
    case goals::model::Verdict::Verified: return 2;
    case goals::model::Verdict::Partial: return 1;
    case goals::model::Verdict::Unknown: break;
  }
  return 0;
}

}  // namespace

bool build_proof_blocks(std::string_view task_kind, const std::vector<std::string>& tags) {
  if (zelk::text::to_lower_ascii(task_kind) == "plan") return false;
  for (const auto& tag : tags) {
    const std::string t = zelk::text::to_lower_ascii(zelk::text::trim(tag));
    if (std::find(kNoCode.begin(), kNoCode.end(), t) != kNoCode.end()) return false;
  }
  return true;
}

AcceptOutcome check(const repo::Context& ctx, const stdfs::path& work_dir, const stdfs::path& repo_root,
                    std::string_view commit, const std::optional<std::string>& check_command,
                    const std::optional<std::string>& board_task_id, std::string_view title, bool needs_build_proof,
                    bool rollback, std::ostream& err) {
  // Only the wording depends on `rollback` here; the caller does the undoing.
  const std::string_view tail = rollback ? "rolling this back" : "leaving the commit on the branch for you to review";
  if (check_command) {
    proc::Command c = command("sh", {"-c", *check_command}, work_dir);
    auto r = proc::run(c);
    // Its output is relayed once it ends, on standard error, as it came.
    if (r) err << r->out << r->err << std::flush;
    // A command that could not start, or that has a negative exit code, is reported as 1, so the
    // message never shows a negative number.
    const int code = r && r->exit_code >= 0 ? r->exit_code : 1;
    if (!r || code != 0)
      return {false, fmt::format("Your check command failed (\"{}\" returned {}) — {}.", *check_command, code, tail)};
  }
  const auto proofs =
      goals::build::prove_task_on_commit(ctx, nullptr, repo_root, work_dir, board_task_id, title, commit);
  // No proof to judge by means the work is accepted.
  if (proofs.empty()) return {};
  // The highest rank wins and, because of >=, the later of equals: ranks 2, 3, 3 pick the third
  // proof, whose counts then appear in the message.
  const goals::build::BuildProof* decisive = &proofs.front();
  for (const auto& p : proofs)
    if (rank(p.verdict) >= rank(decisive->verdict)) decisive = &p;
  // All three conditions must hold to refuse. A check command that was given has passed by this
  // point, so it vouches for the work even when the goal is not wired.
  if (decisive->verdict == goals::model::Verdict::NotWired && needs_build_proof && !check_command)
    return {false, fmt::format("The goal isn't built yet ({} of {} checks) and no check command vouches for this work — {}.",
                               decisive->met, decisive->total, tail)};
  return {};
}

Result<void> rollback(const stdfs::path& work_dir, std::string_view target, const std::set<std::string>& keep) {
  if (auto head = head_sha(work_dir)) {
    // Either side may be an abbreviated id. A 40-character HEAD and an 8-character target are
    // compared on 8 characters; below 7 only full equality counts.
    const std::size_t n = std::min(head->size(), target.size());
    if (*head == target || (n >= 7 && head->compare(0, n, target.substr(0, n)) == 0)) return {};
  }
  // What the task touched: its commits and what it left in the directory,
  // less what was there before it started.
  std::set<std::string> touched;
  // Must run before the reset: once HEAD is at the target this diff would be empty and the paths
  // of the task's commits would be lost.
  for (auto& p : git_lines(work_dir, {"diff", "--name-only", std::string(target), "HEAD"})) touched.insert(p);
  for (auto& p : git_lines(work_dir, {"diff", "--name-only", "HEAD"})) touched.insert(p);
  // New files that git does not track appear in neither diff, so they are listed separately;
  // ignored files are left out.
  for (auto& p : git_lines(work_dir, {"ls-files", "-o", "--exclude-standard"})) touched.insert(p);
  // HEAD goes back alone; the index and the files are put back path by
  // path, so what the user had staged or edited before the task stays so.
  proc::Command reset = command("git", {"reset", "-q", "--soft", std::string(target)}, work_dir);
  auto r = proc::run(reset);
  // On a refused reset nothing has been changed yet, so returning here leaves index and files as
  // they were.
  if (!r || !r->success()) {
    const std::string said = r ? std::string(zelk::text::trim(r->err)) : std::string();
    if (said.empty()) return fail("Couldn't undo the change — git refused to reset.");
    return fail(fmt::format("Couldn't undo the change — git said: {}", said));
  }
  for (const auto& path : touched) {
    // The slash in the prefix matters: ".zelk/x" is skipped, but a file named ".zelkrc" is not.
    if (keep.contains(path) || path == ".zelk" || path.starts_with(".zelk/")) continue;
    // Best effort, as a clean is: a path git cannot restore is left for the review.
    if (git_ok(work_dir, {"cat-file", "-e", fmt::format("{}:{}", target, path)})) {
      (void)git_ok(work_dir, {"checkout", std::string(target), "--", path});
    } else {
      (void)git_ok(work_dir, {"rm", "-q", "--cached", "--ignore-unmatch", "--", path});
      // The path does not exist in the target, so the file goes as well as its index entry. The
      // error code keeps a failed removal from throwing and stopping the remaining paths.
      std::error_code ec;
      stdfs::remove(work_dir / path, ec);
    }
  }
  return {};
}

}  // namespace accept

}  // namespace zelk::loop_run
