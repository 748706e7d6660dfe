/*
 * Derives a worktree's directory and branch from the repository root and a slug, and tests whether
 * either exists already. slug_taken gets the directory from paths_for but spells the branch out
 * itself, so the `work/` prefix must stay the same in both.
 */
#include "env/work_paths/work_paths.hpp"

#include "zelk/json.hpp"
#include "zelk/proc.hpp"

namespace zelk::work_paths {

namespace stdfs = std::filesystem;

std::pair<stdfs::path, std::string> paths_for(const stdfs::path& root, std::string_view slug) {
  stdfs::path parent = root.parent_path();
  // The parent of "/" is "/" itself, hence the comparison.
  if (parent.empty() || parent == root) parent = "/tmp";
  std::string repo = root.filename().string();
  if (repo.empty() || !json::is_valid_utf8(repo)) repo = "repo";
  return {parent / (repo + "-work-" + std::string(slug)), "work/" + std::string(slug)};
}

bool slug_taken(const stdfs::path& root, std::string_view slug) {
  std::error_code ec;
  if (stdfs::exists(paths_for(root, slug).first, ec)) return true;
  proc::Command c;
  c.program = "git";
  c.args = {"-C", json::utf8_lossy(root.string()), "rev-parse", "--verify", "--quiet",
            "refs/heads/work/" + std::string(slug)};
  auto out = proc::run(c);
  return out && out->exit_code == 0;
}

}  // namespace zelk::work_paths
