#pragma once
// Opening the repository of a directory for commands that may run inside a
// git hook: no search upwards, and the index git is committing (named by
// GIT_INDEX_FILE) in place of the repository's own.

#include <filesystem>
#include <optional>
#include <string>

#include "zelk/error.hpp"
#include "zelk/git.hpp"

namespace zelk::staged_index {

// The repository whose working tree root or git directory is exactly `dir`.
// When `index_file` (the value of GIT_INDEX_FILE) is given and not blank, that
// index becomes the repository's index; a relative name is taken from `dir`.
// An index that cannot be opened or installed is ignored. Errors: libgit2's.
Result<git::Repository> open(const std::filesystem::path& dir, const std::optional<std::string>& index_file);

// The repository's working directory, or its git directory when it has none.
std::filesystem::path root_of(git_repository* repo);

}  // namespace zelk::staged_index

namespace zelk {

// staged_index::open for a command of the command line; the error reads
// "error: Not a Git repository. Run git init first, or use zelk init to set one
// up." (styled when `colour`).
Result<git::Repository> open_repo(const std::filesystem::path& cwd, const std::optional<std::string>& index_file,
                                  bool colour);

}  // namespace zelk
