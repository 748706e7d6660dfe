/*
 * Uses libgit2 to map a folder to the work tree of the repository around it, with a variant that
 * returns the folder itself when there is none.
 */
#include "mcp/repo_root.hpp"

#include <git2.h>

#include "zelk/git.hpp"

namespace zelk::mcp {

std::optional<std::filesystem::path> repo_workdir(const std::filesystem::path& dir) {
  git::init();
  git_buf buf = GIT_BUF_INIT;
  if (git_repository_discover(&buf, dir.c_str(), 0, nullptr) != 0) return std::nullopt;
  git_repository* raw = nullptr;
  int rc = git_repository_open(&raw, buf.ptr);
  git_buf_dispose(&buf);
  if (rc != 0) return std::nullopt;
  git::Repository repo(raw);
  const char* wd = git_repository_workdir(raw);
  if (!wd) return std::nullopt;
  std::filesystem::path p(wd);
  // A trailing slash leaves the filename empty, so /a/b/ becomes /a/b.
  if (p.has_filename() == false) p = p.parent_path();
  return p;
}

std::filesystem::path repo_root_or_cwd(const std::filesystem::path& dir) {
  if (auto wd = repo_workdir(dir)) return *wd;
  return dir;
}

}  // namespace zelk::mcp
