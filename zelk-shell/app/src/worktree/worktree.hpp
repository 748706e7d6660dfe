#pragma once
// The places of derudud worktrees: their root folder and the project id a
// repository's copies are kept under.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zelk/error.hpp"
#include "zelk/json.hpp"
#include "zelk/repo.hpp"

namespace zelk_shell::worktree {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::string_view bytes);
// "p-" and the lower-case hex (no leading zeros) of the hash of the path's
// bytes followed by one 0xFF byte.
std::string project_id_for(std::string_view repo_path);

// `worktree_base_path` of ~/.zelk/credentials.json when it is an absolute
// path, else ~/.zelk/worktrees; nothing without a home.
std::optional<std::filesystem::path> derudud_root(const zelk::repo::Context& context);

// `git rev-parse --is-inside-work-tree` answers "true" in the folder.
bool is_git_work_tree(const std::filesystem::path& folder);

// A start point as the user typed it, resolved.
struct ResolvedRef {
  enum class Kind { head, local_branch, tag, remote_branch } kind = Kind::head;
  std::string name;    // the branch or tag
  std::string remote;  // for a remote-tracking branch
  std::string as_start_point() const;  // "HEAD", "refs/heads/x", "refs/tags/x", "refs/remotes/r/x"
};
// Empty or "HEAD" (any case) is HEAD; "pull/<n>/head[:<branch>]" is fetched
// from origin into a local branch ("pr-<n>" by default); else the first of a
// local branch, a tag, a remote-tracking branch and origin's branch.
zelk::Result<ResolvedRef> resolve_start_point(const std::filesystem::path& repo_root, std::string_view typed);

struct DerududWorktree {
  std::string project_id, branch, path, start_point;
};
zelk::Json to_json(const DerududWorktree& w);
// A new worktree on a new branch under <root>/<project id>/<safe branch name>.
zelk::Result<DerududWorktree> create_derudud_worktree(const zelk::repo::Context& context, const std::filesystem::path& repo_root,
                                                      const std::string& branch, const ResolvedRef& start);

}  // namespace zelk_shell::worktree
