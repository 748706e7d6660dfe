#pragma once
// The loop runner: the ready nodes of the work-loop graph claimed one at a
// time under a lease that a heartbeat keeps renewing, each worked by a coding
// agent in the repository's checkout, what it left uncommitted carried into a
// commit, the result judged by the check command and the goal proof, and the
// node completed or failed by this runner alone while it still holds it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_loop/loop.hpp"

namespace zelk::loop_run {

struct RunOpts {
  std::string agent = "claude";
  std::string place = "local";
  std::optional<std::string> verify;
  std::optional<std::string> goal;
  std::optional<std::string> crew;
  std::int64_t lease_secs = 1800;
  std::uint64_t max = 0;
  std::uint64_t jobs = 1;
  bool dry_run = false;
  bool watch = false;
  bool json = false;
  bool rollback = false;
};

struct Io {
  std::ostream& out;
  std::ostream& err;
  bool colour_out = false;
  bool colour_err = false;
  // Sends one node's state to the cloud board after each change the runner
  // makes to it; best effort and silent. None: nothing is mirrored.
  std::function<void(const std::filesystem::path& root, const std::string& id)> mirror;
};

// "local" for local, here, laptop; "cloud" for cloud, remote, runner, box
// (trimmed, any case); anything else is an error.
Result<std::string> normalize_place(std::string_view place);

// "loop-<USER or anon>-<pid>".
std::string holder_name(const repo::Context& ctx, long pid);
// A third of the lease, kept within 1 to 300 seconds: a lease shorter than
// three seconds is still renewed before it lapses.
std::chrono::seconds renew_period(std::int64_t lease_secs);
// The first line with something on it, trimmed; "" for blank text.
std::string first_line(std::string_view text);
std::string build_prompt(const zelk_loop::LoopTask& task);

// The result of working one node.
struct Outcome {
  bool ok = false;
  std::optional<std::string> commit;  // on success: the new HEAD, if it moved
  std::string message;                // on failure
};

// Works one claimed node in `dir` with its agent and judges the result. The
// agent's process group is ended at once when `cancel` turns true.
Outcome dispatch(const repo::Context& ctx, const std::filesystem::path& dir, const zelk_loop::LoopTask& task,
                 const RunOpts& opts, const Io& io, const std::atomic<bool>* cancel);

// The whole `zelk crew run`. `stop` (set by SIGINT or SIGTERM) ends the agent
// in flight and the loop.
Result<void> run(const repo::Context& ctx, const std::filesystem::path& root, const RunOpts& opts, const Io& io,
                 const std::atomic<bool>* stop);

namespace accept {

// False for a "plan" task or one tagged as producing no code (docs, spike, ...).
bool build_proof_blocks(std::string_view task_kind, const std::vector<std::string>& tags);

struct AcceptOutcome {
  bool accepted = true;
  std::string message;
};
// The check command (sh -c in `work_dir`), then the goal proof of the task's
// goals on `commit`: refused when the command fails, or when no command was
// given, the task makes code and the decisive proof is not wired.
AcceptOutcome check(const repo::Context& ctx, const std::filesystem::path& work_dir,
                    const std::filesystem::path& repo_root, std::string_view commit,
                    const std::optional<std::string>& check_command, const std::optional<std::string>& board_task_id,
                    std::string_view title, bool needs_build_proof, bool rollback, std::ostream& err);

// Puts `work_dir` back at `target`: HEAD is moved back and only the paths
// the task touched are restored or removed; everything in `keep` (what was
// dirty before the task began) and `.zelk/` is left byte for byte.
Result<void> rollback(const std::filesystem::path& work_dir, std::string_view target, const std::set<std::string>& keep);

}  // namespace accept

// A child process of the runner: the program and arguments in `dir`.
// Paths as git lists them in `dir`; an empty list when git fails.
std::vector<std::string> git_lines(const std::filesystem::path& dir, const std::vector<std::string>& args);
bool git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args);
std::optional<std::string> head_sha(const std::filesystem::path& dir);
// The main checkout of the repository `dir` belongs to (`dir` itself when git
// cannot say): where the loop graph, the goals and the snapshots live.
std::filesystem::path main_checkout_of(const std::filesystem::path& dir);
bool is_artifact(std::string_view path);
bool is_source(std::string_view path);

}  // namespace zelk::loop_run

namespace zelk::loop_run {

// A wave of a plan: its heading's title and the lines under it.
struct Wave {
  std::string title;
  std::string body;
};
// The "Wave <n>..." sections of a plan's text, in order.
std::vector<Wave> parse_waves(std::string_view text);
// One node per wave of the plan, each depending on the one before; the new
// ids in order. Errors: an unreadable plan, a plan without waves, a node the
// graph refuses (the nodes made before it stay).
Result<std::vector<std::string>> seed_from_plan(const repo::Context& ctx, const std::filesystem::path& root,
                                                const std::filesystem::path& plan, std::string_view agent);

}  // namespace zelk::loop_run
