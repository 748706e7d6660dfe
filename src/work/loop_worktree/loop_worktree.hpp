#pragma once
// Throwaway git worktrees for loop tasks worked side by side: a sibling
// folder of the repository on a `loop/<name>` branch, merged back into the
// main checkout when the work is accepted, removed with its branch after.
// Every git step is a `git -C <root>` child with its output captured.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zelk/error.hpp"
#include "zelk/repo.hpp"

namespace zelk::loop_worktree {

struct LoopWorktree {
  std::filesystem::path path;
  std::string branch;  // "loop/<name>"
};

// `<parent>/<repository>-zelk-loop-<name>` (the parent is "/tmp" for a root
// without one, the repository word "repo" when its name is not UTF-8) and
// "loop/<name>".
std::pair<std::filesystem::path, std::string> paths_for(const std::filesystem::path& root, std::string_view name);

// The worktree name for a task: a slug of the label, else of the id, else
// "id-" and the id's hash; made unique against the folders and branches
// that exist already.
std::string name_for(const std::filesystem::path& root, std::string_view task_id,
                     const std::optional<std::string>& label);

// Adds the worktree on a new branch at `base` (HEAD when none).
Result<LoopWorktree> create(const std::filesystem::path& root, std::string_view task_id,
                            const std::optional<std::string>& label, const std::optional<std::string>& base);

// `git merge --no-ff --no-edit <branch>` in the main checkout.
Result<void> run_merge(const std::filesystem::path& root, std::string_view branch);
// `git stash list` as "<ref>\t<commit>\t<subject>" lines.
std::string stash_list(const std::filesystem::path& root);
// The first entry whose subject holds the label: its reference and commit.
std::optional<std::pair<std::string, std::string>> find_parked(std::string_view listing, std::string_view label);

// How a merge back parks the checkout's edits and ends a stopped merge.
struct MergeBackOptions {
  // The stash entry's subject starts with this; a time stamp follows it.
  std::string park_label = "zelk-loop merge-back park";
  // A merge that stops on conflicts is aborted; when false it is left in the
  // checkout for the user to resolve, with the parked edits kept on the stash.
  bool abort_on_conflict = true;
};

// Merges the worktree's branch into the main checkout. Uncommitted edits in
// the way are parked on the stash under a label of their own (`.zelk/` is
// never parked: the loop graph and the intent log live there and other
// processes keep writing them), the merge is retried, and the edits are put
// back; the entry is dropped only when its label and commit show it is the
// one parked here. A merge that stops on conflicts is aborted (unless the
// options leave it), so the checkout holds no half-done merge; its error has
// the reason `conflict` and names the branch, which the caller keeps for the
// user. Success carries a notice when the parked edits could not be put back
// (they stay on the stash, named in it).
Result<std::optional<std::string>> merge_back(const repo::Context& ctx, const std::filesystem::path& root,
                                              const LoopWorktree& worktree, const MergeBackOptions& options = {});

struct DiscardOptions {
  bool keep_branch = false;
  // A branch that git would not delete fails the call.
  bool branch_must_go = false;
  // The error is git's own words alone, without naming the folder.
  bool git_words_only = false;
};

// Removes the worktree folder (forced) and, unless `keep_branch`, its branch;
// the branch goes even when the folder could not be removed.
Result<void> discard(const std::filesystem::path& root, const LoopWorktree& worktree, const DiscardOptions& options);
inline Result<void> discard(const std::filesystem::path& root, const LoopWorktree& worktree, bool keep_branch = false) {
  return discard(root, worktree, DiscardOptions{.keep_branch = keep_branch});
}

}  // namespace zelk::loop_worktree
