#pragma once
// libgit2 set-up and handle ownership for this module's sources.

#include <git2.h>

#include <memory>
#include <mutex>

namespace zelk::scope::detail {

inline void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

struct RepoFree {
  void operator()(git_repository* r) const { git_repository_free(r); }
};
struct WalkFree {
  void operator()(git_revwalk* w) const { git_revwalk_free(w); }
};
using RepoPtr = std::unique_ptr<git_repository, RepoFree>;
using WalkPtr = std::unique_ptr<git_revwalk, WalkFree>;

// Opens the repository exactly at dir (no search upwards).
inline RepoPtr open_exact(const char* dir) {
  ensure_libgit2();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, dir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return nullptr;
  return RepoPtr(repo);
}

}  // namespace zelk::scope::detail
