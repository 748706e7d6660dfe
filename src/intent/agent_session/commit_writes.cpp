#include "intent/agent_session/commit_writes.hpp"

#include <git2.h>

#include <string>
#include <string_view>

#include "zelk/repo.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::commit_writes {
namespace {

bool excluded(std::string_view path) {
  static const std::string zelk_dir = std::string(repo::kZelkDir) + "/";
  if (path.find(zelk_dir) != std::string_view::npos || path.find(".git/") != std::string_view::npos) return true;
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return name == ".zelk.intent" || name == ".gemini.intent" || name == ".claude.intent";
}

}  // namespace

std::vector<std::string> staged(git_repository* repo, git_index* index) {
  git::init();
  std::vector<std::string> out;
  if (repo == nullptr || index == nullptr) return out;

  const git::Tree head_tree = git::head_tree(repo);
  // Without HEAD the comparison is against the empty tree (a null tree).
  git_diff* raw = nullptr;
  if (git_diff_tree_to_index(&raw, repo, head_tree.get(), index, nullptr) != 0) return out;
  git::Diff diff(raw);

  const std::size_t n = git_diff_num_deltas(diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    if (d == nullptr) continue;
    switch (d->status) {
      case GIT_DELTA_ADDED:
      case GIT_DELTA_MODIFIED:
      case GIT_DELTA_RENAMED:
      case GIT_DELTA_COPIED:
      case GIT_DELTA_TYPECHANGE:
        break;
      default:
        continue;
    }
    if (d->new_file.path == nullptr) continue;
    std::string path = json::utf8_lossy(d->new_file.path);
    if (path.empty() || excluded(path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace zelk::commit_writes
