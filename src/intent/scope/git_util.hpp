#pragma once
// Opening repositories the way this module's sources need them.

#include "zelk/git.hpp"

namespace zelk::scope::detail {

// Opens the repository exactly at dir (no search upwards).
inline zelk::git::Repository open_exact(const char* dir) {
  auto repo = zelk::git::open(dir);
  return repo ? std::move(*repo) : zelk::git::Repository();
}

}  // namespace zelk::scope::detail
