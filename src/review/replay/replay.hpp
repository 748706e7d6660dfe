#pragma once
// The replay lab: one objective given to several coding agents, each in a
// throw-away git worktree, the results reviewed by `pr-review` and ranked.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"
#include "zelk_agents/registry.hpp"

namespace zelk::replay {

std::string sanitize_agent_id(std::string_view id);

// A worktree on branch "zelk-replay/<agent>" inside a directory of its own,
// made fresh (mode 0700) under the temporary directory for this replay only,
// so another replay of the same agent, from this repository or another,
// never shares or removes it. Removed with its branch when the value ends,
// unless kept.
class ReplayWorktree {
 public:
  static Result<ReplayWorktree> create(const repo::Context& ctx, const std::filesystem::path& repo_root,
                                       std::string_view agent_id);
  ReplayWorktree(ReplayWorktree&& other) noexcept;
  ReplayWorktree& operator=(ReplayWorktree&&) = delete;
  ReplayWorktree(const ReplayWorktree&) = delete;
  ~ReplayWorktree();

  const std::filesystem::path& path() const { return path_; }
  const std::string& branch() const { return branch_; }
  void keep() { keep_ = true; }

 private:
  ReplayWorktree() = default;
  repo::Context ctx_;
  std::filesystem::path repo_root_, holder_, path_;
  std::string branch_;
  bool keep_ = false;
  bool live_ = false;
};

namespace worktree {

// A replay worktree git still lists: its directory as git gives it and its
// branch without "refs/heads/".
struct OrphanWorktree {
  std::string path;
  std::string branch;
  bool operator==(const OrphanWorktree&) const = default;
};

// Removes the worktree, its branch and what is left of its directory (and of
// the private directory a replay made around it, once empty). Reports
// nothing: a worktree or branch already gone is no failure. A main working
// tree is never deleted, whatever branch it is on.
void force_remove(const repo::Context& ctx, const std::filesystem::path& repo_root,
                  const std::filesystem::path& path, std::string_view branch);

// The linked worktrees on a "zelk-replay/" branch in the output of
// `git worktree list --porcelain`, in its order. The first block is the main
// working tree (or the bare repository) and never counts.
std::vector<OrphanWorktree> read_orphans(std::string_view porcelain);

// The replay worktrees of the repository at `repo_root`, kept ones included;
// empty when git cannot list them.
std::vector<OrphanWorktree> list_orphans(const repo::Context& ctx, const std::filesystem::path& repo_root);

// Force-removes every listed replay worktree; their branch names, in order.
std::vector<std::string> prune_orphans(const repo::Context& ctx, const std::filesystem::path& repo_root);

}  // namespace worktree

struct ReplayRun {
  std::string agent_id;
  bool available = false;
  std::optional<std::string> error;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  std::uint64_t duration_ms = 0, files_changed = 0, patch_lines = 0, est_tokens_in = 0, est_tokens_out = 0;
  double cost_usd = 0.0;
  std::optional<std::string> kept_at;
  std::string patch;
  std::optional<std::string> pr_review_json;
};

struct ScoredRun {
  ReplayRun run;
  double score = 0.0;
  std::uint64_t risk_score = 0;
  std::string risk_label = "n/a";
  std::string verdict;
  bool pr_pass = false;
};

// `program` is this program, run as `pr-review --base <base> --json` in the worktree.
ReplayRun run_one(const zelk_agents::Registry& agents, const repo::Context& ctx, const std::filesystem::path& root,
                  const std::filesystem::path& program, std::string_view agent_id, const std::string& objective,
                  const std::string& base, std::chrono::seconds timeout, bool keep);
ScoredRun score_run(ReplayRun run);
std::vector<ScoredRun> rank(std::vector<ReplayRun> runs);

struct RunOptions {
  std::string target = "latest";
  std::optional<std::string> objective;
  std::optional<std::string> agents;
  std::string base = "master";
  std::uint64_t timeout_secs = 900;
  std::optional<std::string> out;
  bool keep_worktrees = false;
  bool json = false;
  std::filesystem::path program;
};

// Runs the replay, saves .zelk/replays/<id>.json (and --out) and prints it.
Result<void> run(const repo::Context& ctx, const RunOptions& options, std::ostream& out);
Result<void> report(const repo::Context& ctx, const std::string& id, bool json, std::ostream& out);

}  // namespace zelk::replay
