#pragma once
// The directory and branch of a `zelk work` worktree, and whether a slug is
// already in use.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace zelk::work_paths {

// "<parent of root>/<repo>-work-<slug>" ("/tmp" when the root has no parent;
// <repo> is the root's last component, "repo" when it is not UTF-8) and the
// branch "work/<slug>".
std::pair<std::filesystem::path, std::string> paths_for(const std::filesystem::path& root, std::string_view slug);
// The worktree directory exists, or git knows the branch refs/heads/work/<slug>.
bool slug_taken(const std::filesystem::path& root, std::string_view slug);

}  // namespace zelk::work_paths
