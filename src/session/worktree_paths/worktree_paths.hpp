#pragma once
// Where a repository's checkouts keep their state, worked out from the `.git`
// entries on disk without running git. The shared plane is the `.zelk`
// folder of the main checkout; a linked checkout's private directory is
// `worktrees/<checkout name>` inside it, the main checkout's is the shared
// plane itself. Every function takes the directory it answers for (the
// caller's working directory) and reads nothing else of the process.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::worktree_paths {

namespace stdfs = std::filesystem;

// "." and ".." resolved lexically; a ".." above the root is dropped.
stdfs::path normalize(const stdfs::path& path);
stdfs::path resolve_against(const stdfs::path& base, const stdfs::path& path);

// The root of the checkout holding `start`: the nearest folder upwards with a
// `.git` entry (directory or file).
std::optional<stdfs::path> checkout_root_from(const stdfs::path& cwd, const stdfs::path& start = ".");
// The root of the main checkout: a linked worktree's `.git` file followed
// through its git directory's `commondir` (else the git directory's
// grandparent) to the common git directory's parent.
std::optional<stdfs::path> repo_root_from(const stdfs::path& cwd, const stdfs::path& start = ".");

// The current checkout's name (its root folder's last component); none in
// the main checkout or outside a repository.
std::optional<std::string> current_worktree(const stdfs::path& cwd);

// The sub-path in the shared plane; outside a repository `.zelk/sub` under cwd.
stdfs::path shared_zelk_path(const stdfs::path& cwd, std::string_view sub = {});
// The sub-path in the current checkout's private directory.
stdfs::path private_zelk_path(const stdfs::path& cwd, std::string_view sub = {});

// An absolute path made relative to the current checkout, else the main
// repository; the input unchanged when neither holds it (or it is relative).
std::string repo_relative(const stdfs::path& cwd, std::string_view path);

}  // namespace zelk::worktree_paths
