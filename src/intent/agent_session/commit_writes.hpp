#pragma once
// The files the commit being made writes: the staged changes against HEAD.

#include <string>
#include <vector>

struct git_repository;
struct git_index;

namespace zelk::commit_writes {

// Repository-relative paths added, modified, renamed (new path), copied or
// type-changed between HEAD's tree (the empty tree before the first commit)
// and the index, in diff order. Deletions, paths under `.zelk/` or `.git/`
// and the agents' intent drop files are left out; a failing diff gives none.
std::vector<std::string> staged(git_repository* repo, git_index* index);

}  // namespace zelk::commit_writes
