#pragma once
// Line statistics of what the working tree changed, counted without a line diff where a file
// only grew at its end.

#include <cstddef>

#include "zelk/error.hpp"

struct git_repository;
struct git_tree;

namespace zelk::git {

struct DiffStats {
  std::size_t files_changed = 0;
  std::size_t insertions = 0;
  std::size_t deletions = 0;
  friend bool operator==(const DiffStats&, const DiffStats&) = default;
};

// What libgit2's statistics of `base` (HEAD's tree, say; null for the empty tree) against the
// working tree through the index give, untracked files and their lines included: the same
// three numbers, byte for byte.
//
// A file whose working bytes are its committed blob's bytes with lines appended (an
// append-only log) is not diffed: the blob must end with a line end or be empty, and the
// working file's first bytes must hash to the blob's id; its insertions are then the appended
// lines (a last one without a line end counted), its deletions none, which is what any line
// diff finds. The blob itself is never read, and the working file is read once in pieces (a
// second thread reading about a megabyte ahead of the hash), so a file of hundreds of megabytes
// costs one SHA-1 pass over it and about a megabyte of memory. A file the diff adds whole
// (untracked, or new to the index) is counted the same way from its working bytes, which is
// where libgit2 reads it from: its line ends and a last line without one, neither hashed nor
// held, under the same conditions on binary files, attributes and filters. Every other file goes
// through libgit2's own diff: binary ones (a NUL among the first 8,000 bytes, over libgit2's
// size limit, or so marked), any whose path has a diff, text, eol, crlf, ident, filter or
// encoding attribute or a filter that applies (core.autocrlf), links, submodules, and any
// whose first bytes are not the blob's. Errors: libgit2's message, reason "git".
Result<DiffStats> worktree_diff_stats(git_repository* repo, git_tree* base);

}  // namespace zelk::git
