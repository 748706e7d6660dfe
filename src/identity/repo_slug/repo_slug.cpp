/*
 * Derives a repository's slug from a directory. project_root finds the working tree, then of_cwd
 * tries sources in order: the origin's slug, a canonical form of the raw origin address, and a
 * local slug.
 */
#include "identity/repo_slug/repo_slug.hpp"

#include <git2.h>

#include "zelk/git.hpp"
#include "zelk/text.hpp"
#include "zelk_repo_identity/repo_identity.hpp"

namespace zelk::repo_slug {

std::optional<std::filesystem::path> project_root(const std::filesystem::path& cwd) {
  git::init();
  git::Repository repo;
  if (git_repository_open_ext(git::out_ptr(repo), cwd.c_str(), 0, nullptr) != 0) return std::nullopt;
  const char* wd = git_repository_workdir(repo.get());
  if (!wd) return std::nullopt;
  auto p = std::filesystem::path(wd).lexically_normal();
  // libgit2 ends the working tree's path with a slash, so "/work/app/" has no file name and is cut
  // to "/work/app".
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

std::string of_cwd(const std::optional<std::filesystem::path>& cwd) {
  std::error_code ec;
  if (!cwd || !std::filesystem::is_directory(*cwd, ec)) return "local/unknown";
  const auto root = project_root(*cwd);
  if (!root) return zelk_repo_identity::local_project_slug(*cwd);
  std::string slug = zelk_repo_identity::remote_slug_for_repo(*root).value_or("");
  if (slug.empty()) slug = zelk_repo_identity::local_project_slug(*root);
  // A local slug here means no remote slug was found, yet an origin may still have an address
  // worth using.
  if (slug.starts_with("local/")) {
    git::Repository repo;
    if (git_repository_open_ext(git::out_ptr(repo), root->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
      git_remote* raw = nullptr;
      if (git_remote_lookup(&raw, repo.get(), "origin") == 0) {
        const char* url = git_remote_url(raw);
        // Copied before the remote is freed, because the url belongs to it.
        const std::string trimmed = url ? std::string(text::trim(url)) : std::string();
        git_remote_free(raw);
        if (!trimmed.empty()) return zelk_repo_identity::canonical(trimmed);
      }
    }
  }
  return slug;
}

}  // namespace zelk::repo_slug
