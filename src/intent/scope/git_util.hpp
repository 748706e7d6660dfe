#pragma once
// Opening repositories the way this module's sources need them.

#include <git2.h>

#include "zelk/git.hpp"

namespace zelk::scope::detail {

// Opens the repository exactly at dir (no search upwards).
inline zelk::git::Repository open_exact(const char* dir) {
  zelk::git::init();
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, dir, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return nullptr;
  return zelk::git::Repository(repo);
}

}  // namespace zelk::scope::detail
