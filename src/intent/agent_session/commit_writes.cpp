/*
 * Lists the files a commit is about to write. staged takes the diff between HEAD and the index,
 * keeps the kinds of change that leave content behind, and drops the paths that excluded
 * recognises as bookkeeping.
 */
#include "intent/agent_session/commit_writes.hpp"

#include <string>
#include <string_view>

#include "zelk/repo.hpp"
#include "zelk/git.hpp"
#include "zelk/json.hpp"

namespace zelk::commit_writes {
namespace {

bool excluded(std::string_view path) {
  static const std::string zelk_dir = std::string(repo::kZelkDir) + "/";
  // The slash is part of the match, so ".github/ci.yml" is not mistaken for something under
  // ".git/".
  if (path.find(zelk_dir) != std::string_view::npos || path.find(".git/") != std::string_view::npos) return true;
  const std::size_t slash = path.rfind('/');
  // Compares the bare file name, so a drop file is recognised in any directory.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (std::string_view agent_file : repo::kAgentIntentFiles)
    if (name == agent_file) return true;
  return false;
}

}  // namespace

std::vector<std::string> staged(git_repository* repo, git_index* index) {
  std::vector<std::string> out;
  if (repo == nullptr || index == nullptr) return out;
  auto changes = git::staged_changes(repo, index);
  if (!changes) return out;
  for (const git::Change& d : *changes) {
    switch (d.status) {
      case git::ChangeStatus::added:
      case git::ChangeStatus::modified:
      case git::ChangeStatus::renamed:
      case git::ChangeStatus::copied:
      case git::ChangeStatus::typechange:
        break;
      default:
        continue;
    }
    // Invalid UTF-8 is replaced here, so such a path may differ from the bytes on disk.
    std::string path = json::utf8_lossy(d.new_path);
    if (path.empty() || excluded(path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace zelk::commit_writes
